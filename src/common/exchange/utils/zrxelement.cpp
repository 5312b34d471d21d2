/*
 * Builds the exchange format's element dictionary from a static table. Each row names an element,
 * marks whether it is a container and lists its attributes as text specs, which are parsed into
 * free text or list attribute definitions. An element is created from its definition, starts with
 * its defaulted attributes filled in and writes itself as start and end tags. Free functions
 * escape and unescape the four special characters as numeric references and lay out list items
 * four to a line.
 */
#include "common/exchange/utils/zrxelement.h"

#include <cstring>
#include <string>

#include "common/utils/zrassert.h"

namespace {

// Source path passed to ZR_ASSERT in this file.
const char* const kPath = "src/common/exchange/utils/ZRXElement";

// The format's element table, in its order. Attributes: blank-separated
// NAME:USE[:VALUES[:DEFAULT]] with USE R (required), O (optional) or D
// (defaulted); VALUES, "|"-separated, make a list attribute; a free
// attribute with a default has empty VALUES.
struct ElementRow {
  const char* name;
  int32_t container;
  const char* attributes;
};

// Container 0 marks an element written as one self-closing tag with no end tag.
const ElementRow kElements[ZRXElementDictionary::kDefinitions] = {
    {"?XML", 1, ""},
    {"XML", 1, ""},
    {"ZRX", 1, ""},
    {"EXPORT", 1, ""},
    {"CONFIGURATION", 1, "CID:R MAJOR:R MINOR:R"},
    {"BACKUP", 1, ""},
    {"REPLICATION", 1, ""},
    {"CONTENTS", 1,
     "OBJECT_MODE:D:FULL|PARTIAL:PARTIAL AUTH_OBJECT_MODE:D:FULL|LIST|SUBGROUPS:LIST "
     "VERSION_MODE:D:ALL|ACTUAL|NO:ALL TYPE:D:COMPLETE|INCREMENTAL:COMPLETE DATE:R"},
    {"FILES", 1, ""},
    {"FILE", 0, "NAME:R TYPE:R:COMPLETE|INCREMENTAL DATE:R"},
    {"OBJECTS", 1, ""},
    {"USERS", 1, ""},
    {"GROUPS", 1, ""},
    {"AUTHENTICATION", 1, ""},
    {"GROUP", 1, ""},
    {"SUBGROUPS", 1, ""},
    {"USER", 1, ""},
    {"AUTH_OBJECT", 1, "GOID:R UNAME:O UGROUP:O CONTENT:D:TRUE|FALSE:TRUE"},
    {"OUTLINE", 1, ""},
    {"CONTAINER", 1, ""},
    {"CHILDREN", 1, ""},
    {"CHILD_DOCUMENTS", 1, ""},
    {"CHILD_CONTAINERS", 1, ""},
    {"OBJECT", 1, ""},
    {"PARENTS", 1, ""},
    {"VERSION", 1,
     "GOID:R CONTENT:D:TRUE|FALSE:TRUE MAJOR:O MINOR:O TIMECREATED:O NAME:O UNAME:O UGROUP:O "
     "ZR_BIRTHPLACEID:O ZR_BIRTHPLACEHINT:O ZR_BIRTHTIMECREATED:O LINKEDVERSION:O"},
    {"VERSION_HISTORY", 1, ""},
    {"HISTORY_OBJECT", 0,
     "GOID:R TIMECREATED:O ZR_BIRTHPLACEID:O ZR_BIRTHPLACEHINT:O ZR_BIRTHTIMECREATED:O NAME:O "
     "MAJOR:R MINOR:R LINKEDVERSION:O"},
    {"META", 1, ""},
    {"ATTRIBUTE", 0, "NAME:R VALUE:R ENCODING:O ENCRYPTION:O"},
    {"ANCHORS", 1, ""},
    {"SRC_ANCHORS", 1, ""},
    {"DEST_ANCHORS", 1, ""},
    {"CONTENT", 1, "SIZE:R TYPE:O ENCODING:D::BASE64 ENCRYPTION:O"},
    {"LINKED", 0, "GOID:R MAJOR:O MINOR:O TYPE:D:INTERNAL|EXTERNAL:INTERNAL"},
    {"TRAILER", 1, ""},
    {"INDEX", 1, "KEY:R VALUE:R TYPE:R RECORD_SIZE:R"},
    {"CROSS_REFERENCES", 1, ""},
    {"REFERENCE", 0, "NAME:R INDEX_OFFSET:R OFFSET:R ROOT_OFFSET:R INDEX_SIZE:R"},
    {"CR_OFFSET", 1, ""},
    {"TMP_OBJECTS", 1, ""},
    {"A", 0, "N:R V:R"},
};

// Empty pieces are kept: "ENCODING:D::BASE64" splits into "ENCODING", "D", "" and "BASE64". A text
// with no delimiter gives one piece.
std::vector<std::string> split(const std::string& text, char delimiter) {
  std::vector<std::string> parts;
  std::string::size_type from = 0;
  for (;;) {
    const std::string::size_type at = text.find(delimiter, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

ZRXAttributeDefinition* attributeOf(const std::string& spec) {
  const std::vector<std::string> f = split(spec, ':');
  // REQUIRES at least NAME:USE. Any USE other than R or O counts as defaulted.
  const int32_t use = f[1] == "R"   ? ZRXAttributeDefinition::kRequired
                      : f[1] == "O" ? ZRXAttributeDefinition::kOptional
                                    : ZRXAttributeDefinition::kDefaulted;
  const RString name(f[0].c_str());
  const std::string values = f.size() > 2 ? f[2] : "";
  const std::string fallback = f.size() > 3 ? f[3] : "";
  // Empty VALUES make a free text attribute, such as ENCODING with default "BASE64". Otherwise the
  // result is a list attribute, such as OBJECT_MODE with FULL and PARTIAL and default "PARTIAL".
  if (values.empty()) return new ZRXTextAttributeDefinition(name, use, fallback.c_str());
  ZRXEnumAttributeDefinition* list = new ZRXEnumAttributeDefinition(name, use);
  for (const std::string& v : split(values, '|')) list->addValue(v.c_str());
  // The values are added first because setDefault refuses a value not in the list.
  if (!fallback.empty()) list->setDefault(fallback.c_str());
  return list;
}

}  // namespace

// Declaration line written at the head of an exchange file.
const char* const kZRXDeclaration = "<?xml version=\"1.0\"?>\n";

ZRXAttributeDefinition::~ZRXAttributeDefinition() {}

ZRXTextAttributeDefinition::ZRXTextAttributeDefinition(const RString& name, int32_t use,
                                                       const RString& defaultValue)
    : ZRXAttributeDefinition(name, kFree, use) {
  // Only a defaulted attribute keeps the default; for R or O it is dropped.
  if (use == kDefaulted) default_ = defaultValue;
}

ZRXEnumAttributeDefinition::ZRXEnumAttributeDefinition(const RString& name, int32_t use)
    : ZRXAttributeDefinition(name, kList, use) {}

bool ZRXEnumAttributeDefinition::setDefault(const RString& value) {
  if (!values_.contains(value)) return false;
  default_ = value;
  return true;
}

ZRXElementDefinition::ZRXElementDefinition(const RString& name, int32_t container)
    : name_(name), container_(container) {}

ZRXElementDefinition::~ZRXElementDefinition() {
  for (auto& entry : attributes_) delete entry.second;
}

bool ZRXElementDefinition::addAttribute(ZRXAttributeDefinition* definition) {
  if (definition == nullptr) return false;
  // False for null or for a name already defined. The definition is owned, and deleted in the
  // destructor, only when it was stored.
  return attributes_.emplace(definition->name(), definition).second;
}

const ZRXAttributeDefinition* ZRXElementDefinition::findAttribute(const RString& name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? nullptr : it->second;
}

ZRXElementDictionary::ZRXElementDictionary() {
  // Definitions are created in table order, so at(i) follows the format's order.
  for (const ElementRow& row : kElements) {
    ZRXElementDefinition* d = define_(row.name, row.container);
    const std::string attributes = row.attributes;
    if (attributes.empty()) continue;
    for (const std::string& spec : split(attributes, ' ')) d->addAttribute(attributeOf(spec));
  }
}

ZRXElementDictionary::~ZRXElementDictionary() {
  // order_ owns the definitions; byName_ only indexes them.
  for (ZRXElementDefinition* d : order_) delete d;
}

ZRXElementDefinition* ZRXElementDictionary::define_(const char* name, int32_t container) {
  ZRXElementDefinition* d = new ZRXElementDefinition(name, container);
  byName_.emplace(d->name(), d);
  order_.push_back(d);
  return d;
}

ZRXElementDefinition* ZRXElementDictionary::find(const RString& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

ZRXElementDefinition* ZRXElementDictionary::at(int32_t i) const {
  // i ranges from 0 to count() - 1.
  ZR_ASSERT(i >= 0 && i < count(), "ZRXElementDictionary::at(): index out of bounds", kPath);
  return order_[static_cast<size_t>(i)];
}

ZRXElement::ZRXElement(const ZRXElementDefinition* definition) : definition_(definition) {
  ZR_ASSERT(definition_ != nullptr, "No element definition specified", kPath);
  // Defaulted attributes start with their default, so a CONTENTS element without OBJECT_MODE reads
  // "PARTIAL" for it.
  for (const auto& entry : definition_->attributes()) {
    if (entry.second->use() == ZRXAttributeDefinition::kDefaulted)
      values_.emplace(entry.first, entry.second->defaultValue());
  }
}

ZRXElement::~ZRXElement() {}

bool ZRXElement::setAttribute(const RString& name, const RString& value) {
  const ZRXAttributeDefinition* d = definition_->findAttribute(name);
  // Unknown names and values the definition does not allow are rejected, and nothing changes.
  if (d == nullptr || !d->allows(value)) return false;
  // For a list attribute any earlier value, such as its default, is removed first so the new one
  // takes its place.
  if (d->kind() == ZRXAttributeDefinition::kList) {
    auto it = values_.find(name);
    if (it != values_.end()) values_.erase(it);
  }
  values_.emplace(name, value);
  return true;
}

bool ZRXElement::replaceAttribute(const RString& name, const RString& value) {
  const ZRXAttributeDefinition* d = definition_->findAttribute(name);
  if (d == nullptr || !d->allows(value)) return false;
  // Removes the value held under the name, whatever the attribute's kind, before storing the new
  // one.
  values_.erase(name);
  values_.emplace(name, value);
  return true;
}

RString ZRXElement::attribute(const RString& name) const {
  auto it = values_.lower_bound(name);
  // Returns an empty string when the attribute is absent; otherwise the first value held under the
  // name.
  return it != values_.end() && it->first == name ? it->second : RString();
}

RString ZRXElement::startTag() const {
  RString tag("<");
  tag += definition_->name();
  // Attributes are written in the map's name order, as held, without escaping. A LINKED element
  // gives <LINKED GOID="..." TYPE="INTERNAL"/> followed by a line feed.
  for (const auto& entry : values_) {
    tag += ' ';
    tag += entry.first;
    tag += "=\"";
    tag += entry.second;
    tag += '"';
  }
  tag += definition_->container() ? ">\n" : "/>\n";
  return tag;
}

RString ZRXElement::endTag() const {
  // Non-container elements have no end tag, so the result is empty.
  if (!definition_->container()) return RString();
  RString tag("</");
  tag += definition_->name();
  tag += ">\n";
  return tag;
}

RString zrxEscape(const RString& value) {
  RString out;
  out.reserve(value.length());
  const char* p = value.chars();
  const int n = value.length();
  int from = 0;
  // Runs between special characters are appended in one piece, so a<b&c becomes a&#60;b&#38;c.
  for (int i = 0; i < n; ++i) {
    const char* reference = nullptr;
    switch (p[i]) {
      case '&':
        reference = "&#38;";
        break;
      case '<':
        reference = "&#60;";
        break;
      case '>':
        reference = "&#62;";
        break;
      case '"':
        reference = "&#34;";
        break;
      default:
        continue;
    }
    out.append(p + from, i - from);
    out += reference;
    from = i + 1;
  }
  out.append(p + from, n - from);
  return out;
}

RString zrxUnescape(const RString& text) {
  static const struct {
    const char* reference;
    char character;
  } kReferences[] = {{"&#38;", '&'}, {"&#60;", '<'}, {"&#62;", '>'}, {"&#34;", '"'}};
  // Most values hold no reference: they are handed back without a copy.
  if (std::memchr(text.chars(), '&', text.length()) == nullptr) return text;
  RString out;
  out.reserve(text.length());
  const char* p = text.chars();
  const int n = text.length();
  int from = 0;
  // Only the four five-character references are decoded, and the loop ends once fewer than five
  // characters remain. i += 4 moves past a decoded reference, so output is never rescanned and
  // "&#38;#60;" becomes "&#60;".
  for (int i = 0; i + 5 <= n; ++i) {
    if (p[i] != '&') continue;
    for (const auto& r : kReferences) {
      if (std::char_traits<char>::compare(p + i, r.reference, 5) != 0) continue;
      out.append(p + from, i - from);
      out += r.character;
      from = i + 5;
      i += 4;
      break;
    }
  }
  out.append(p + from, n - from);
  return out;
}

RString zrxListItem(const RString& item, int32_t position) {
  RString out;
  // Items go four to a line: position 0 has no leading blank, positions 1 to 3 take one, and
  // position 3 ends the line. Items a to e at positions 0 to 4 give "a", " b", " c", " d\n" and
  // "e".
  if (position % 4 != 0) out += ' ';
  out += item;
  if (position % 4 == 3) out += '\n';
  return out;
}
