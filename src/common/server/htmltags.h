// HTMLTagTable: the tag table of the system's HTML reading, 23 rows.
//
//   tag        mode kind keep  descriptors (Name Type AddInfo1 AddInfo2)
//   A          5    3    no    HREF 0 src; NAME 0 dest; REL 2 HREF;
//                              ZR_REM_ATTRS 3 HtmlAttr HREF
//   IMG        0    4    yes   LOWSRC, SRC, USEMAP 0 intag; ZR_REM_ATTRS 4
//   AREA       5    4    yes   HREF 0 intag; TARGET 5 HtmlAttr HREF; ZR_REM_ATTRS 4
//   BASE       5    5    no    HREF 0; TARGET 3
//   BODY       5    1    no    BACKGROUND 0 background; ZR_REM_ATTRS 3 Body ZR_OBJECT
//   FRAME      5    4    yes   SRC 0 intag; ZR_REM_ATTRS 4
//   FORM       5    4    yes   ACTION 0 intag; TARGET 5 HtmlAttr ACTION; ZR_REM_ATTRS 4
//   INPUT      5    4    yes   SRC 0 intag; ZR_REM_ATTRS 4
//   LINK       0    6    no    HREF 0 htmllink; ZR_REM_ATTRS 3 HtmlAttr HREF
//   META       0    7    no    CONTENT, HTTP-EQUIV, NAME 3
//   EMBED      5    4    yes   PLUGINSPACE, SRC 0 intag; ZR_REM_ATTRS 4
//   SCRIPT     1    13   yes   SRC 0 intag; ZR_REM_ATTRS 4
//   DOCTYPE    0    8    no    HTML 3; PUBLIC 3
//   FRAMESET 5/2, NOFRAMES 5/15, STYLE 1/14, HEAD 0/11, HTML 0/0,
//   PLAINTEXT 1/9, PRE 4/9, TITLE 3/12, XMP 1/9, IGNORED 5/9: no descriptors
//   (keepTag: yes for FRAMESET, NOFRAMES, STYLE, PLAINTEXT, PRE, XMP, IGNORED).
//
// Each row has a descriptor list of its own on the heap, deleted with the
// table. Build one per consumer; a table is read-only once constructed.
#ifndef ZR_COMMON_SERVER_HTMLTAGS_H
#define ZR_COMMON_SERVER_HTMLTAGS_H

#include "common/server/tags.h"

class HTMLTagTable : public TagTable {
 public:
  HTMLTagTable();
  ~HTMLTagTable() override;
};

#endif
