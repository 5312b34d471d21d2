/*
 * Turns error values into text, using two static tables: the session server's English texts,
 * searched by exact code, and the document cache texts, indexed by code and user-interface
 * language. errorDescription sends 0 to 511 straight to the server table. Any other value is
 * sorted by the class that Error::classOf reports, and document cache values are cut to their low
 * byte before the table lookup. dcErrorText returns pointers into its static table, so callers
 * neither own nor free them.
 */
#include "common/errorhandler/errortexts.h"

#include "common/errorhandler/dcerror.h"
#include "common/kestova/uilanguage.h"
#include "common/utils/zrassert.h"

namespace {

// Names this file in the assertion reports of dcErrorText.
const char kPath[] = "src/common/errorhandler/errortexts";

// Returned by serverErrorText for codes not in its table, and by errorDescription for values of a
// class it has no branch for.
const char kNoDescription[] = "no description for this error available";

// One row of the server table; text points to a string literal.
struct ServerText {
  int32_t code;
  const char* text;
};

// Ascending by code.
const ServerText kServerTexts[] = {
    {0, "no error"},
    {1, "access denied"},
    {2, "no documents received"},
    {3, "no name-field in collection-object"},
    {4, "object is not a document"},
    {5, "no object received"},
    {6, "no collections received"},
    {7, "server not responding"},
    {8, "object not found"},
    {9, "attribute value not unique on server"},
    {10, "object not found, perhaps deleted"},
    {11, "object is not a collection"},
    {12, "collection not empty"},
    {13, "destination is not a collection"},
    {14, "source equal destination"},
    {15, "prior request not finished"},
    {16, "connection timed out"},
    {17, "entry in name-field not unique"},
    {18, "database is write-locked"},
    {19, "object locked"},
    {20, "change of basefield"},
    {21, "field not removed"},
    {22, "field exists"},
    {23, "syntax error in command"},
    {24, "no or wrong language specified"},
    {25, "wrong type in object"},
    {26, "wrong version"},
    {27, "no connection"},
    {28, "synchronisation error"},
    {29, "no path entry"},
    {30, "wrong path entry"},
    {31, "wrong password"},
    {34, "remote server not responding"},
    {35, "query overflow"},
    {36, "user break"},
    {37, "sorry not implemented"},
    {38, "wrong value"},
    {39, "insufficient funds"},
    {40, "reorganization in progress, try again later"},
    {43, "object is user-locked by someone else"},
    {511, "undefined error"},
    {512, "error in fulltext server"},
    {1024, "error in document server"},
};

// Rows by code, columns by user-interface language; only English and German
// are given, the other columns hold nothing (null).
const char* const kDcTexts[DcErrorBase::kCodeCount][kUiLanguageCount] = {
    {"No Error", "Kein Fehler"},
    {"Request pending", "Anfrage laeuft noch"},
    {"No connection to document server", "Keine Verbindung zum Dokumentserver"},
    {"Wrong version", "Falsche Version"},
    {"Not initialized", "Nicht initialisiert"},
    {"Bad request", "Nix verstehen"},
    {"Bad document number", "Ungueltige Dokumentnummer"},
    {"Cannot write to local store", "Kann nicht in den lokalen Speicher schreiben"},
    {"Cannot read from local store", "Kann nicht aus dem lokalen Speicher lesen"},
    {"Store read error", "Lesefehler im Speicher"},
    {"Write error", "Schreibfehler"},
    {"Close error", "Fehler beim Schliessen"},
    {"Bad path", "Ungueltiger Pfad"},
    {"No path", "Kein Pfad"},
    {"Cannot open file", "Kann Datei nicht oeffnen"},
    {"Cannot read from file", "Kann nicht aus Datei lesen"},
    {"Cannot write to file", "Kann nicht in Datei schreiben"},
    {"Could not connect to client", "Keine Verbindung zum Client moeglich"},
    {"Could not accept connection", "Kann Verbindung nicht annehmen"},
    {"Could not read from socket", "Kann nicht vom Socket lesen"},
    {"Could not write to socket", "Kann nicht auf den Socket schreiben"},
    {"No document header sent", "Kein Dokumentkopf gesendet"},
    {"Received too much data", "Zu viele Daten empfangen"},
    {"Received too few data", "Zu wenige Daten empfangen"},
    {"Document server did not respond", "Dokumentserver antwortet nicht"},
    {"Not implemented", "Nicht implementiert"},
    {"User break", "Verbindung abgebrochen"},
    {"Internal error", "Interner Fehler"},
    {"Invalid object", "Ungueltiges Objekt"},
    {"Job timed out", "Job gestorben weil nix getan"},
    {"Cannot open port", "Kann Port nicht oeffnen"},
    {"Received no data", "Keine Daten empfangen"},
    {"No port to handle this request", "Kein Port fuer diese Anfrage"},
    {"Document not cached", "Dokument nicht im Cache"},
    {"Bad cache type", "Ungueltiger Cache-Typ"},
    {"Cannot write to cache", "Kann nicht in den Cache schreiben"},
    {"Cannot read from cache", "Kann nicht aus dem Cache lesen"},
    {"Do not know what to read", ""},
    {"Could not insert into cache", "Kann nicht in den Cache einfuegen"},
    {"Could not connect to remote server", "Keine Verbindung zum entfernten Server"},
    {"Lock refused", "Sperre verweigert"},
    {"Could not create local store", "Kann lokalen Speicher nicht anlegen"},
    {"Could not create cache store", "Kann Cache-Speicher nicht anlegen"},
    {"Could not connect", "Keine Verbindung moeglich"},
    {"Invalid address", "Ungueltige Adresse"},
    {"Ain't no children", "Keine Kinder vorhanden"},
    {"Ain't no data", "Keine Daten vorhanden"},
    {"Lock deleted by someone else", "Sperre von jemand anderem geloescht"},
    {"No lock set", "Keine Sperre gesetzt"},
    {"Freeze lock set on local store, cannot insert",
     "Lokaler Speicher eingefroren, kann nicht einfuegen"},
    {"Invalid host name", "Ungueltiger Rechnername"},
    {"Remote server talking strange", "Entfernter Server spricht seltsam"},
    {"No more document insertions permitted", "Keine weiteren Dokumente erlaubt"},
    {"Document size unknown", "Dokumentgroesse unbekannt"},
    {"No such gateway", "Kein solches Gateway"},
    {"No space left", "Kein Platz mehr"},
    {"Cannot insert null length document", "Kann kein Dokument der Laenge null einfuegen"},
    {"Bad byte range", "Bad byte range"},
    {"No decription available", "Keine Beschreibung vorhanden"},
};

}  // namespace

// The search is linear over the whole table, so the ascending order is not relied on. Codes not in
// the table give kNoDescription: 32, 33, 41, 42, negatives, and anything above 43 other than 511,
// 512 and 1024.
RString serverErrorText(int32_t code) {
  for (const ServerText& t : kServerTexts)
    if (t.code == code) return t.text;
  return kNoDescription;
}

RString errorDescription(int32_t value) {
  // Only 0 to 511 reach the server table here, so its 512 and 1024 rows are reached only by
  // calling serverErrorText directly.
  if (value >= 0 && value <= 511) return serverErrorText(value);
  // Every other value, negative ones included, is sorted by its class; only the fulltext and
  // document cache classes get a text of their own.
  switch (Error::classOf(value)) {
    case Error::kFulltext:
      return "Fulltext error: no descriptions yet";
    case Error::kDocCache:
      // The mask keeps the row within 0 to 255, as dcErrorText requires. The language is always
      // column 0; for example, a low byte of 5 gives "Document Cache error: Bad request".
      return RString("Document Cache error: ") + dcErrorText(value & 0xff, 0);
    default:
      return kNoDescription;
  }
}

const char* dcErrorText(int32_t code, int language) {
  // The mask in errorDescription keeps its own calls within this range; any other caller must do
  // the same.
  ZR_ASSERT(code >= 0 && code <= 255, "dcErrorText(): code out of range", kPath);
  ZR_ASSERT(language >= 0 && language < kUiLanguageCount, "dcErrorText(): invalid language", kPath);
  // Every code past kBadByteRange shares the kNoDescription row; for example, code 200 and code 58
  // give the same text.
  int32_t row = code > DcErrorBase::kBadByteRange ? int32_t(DcErrorBase::kNoDescription) : code;
  // Each row lists only two columns, so aggregate initialisation leaves every other language
  // column null. A null cell falls back to column 0, but an empty string is not null and is
  // returned as it is.
  const char* text = kDcTexts[row][language];
  return text ? text : kDcTexts[row][0];
}
