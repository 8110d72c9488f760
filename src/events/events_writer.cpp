// The event document writer. The bytes are handed to the ERP and to the
// cloud exactly as written here, so the layout is fixed: one line, every
// attribute of `event` in order even when empty, explicit end tags, children
// in the order dbf, keys, flds, and absent children left out.
#include <string>
#include <string_view>

#include "events/events.h"
#include "utils/utf8.h"

namespace zurt {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsXmlChar(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Appends `v` escaped for a double-quoted attribute value. Bytes that are not
// valid UTF-8 and characters XML does not allow become U+FFFD, one per byte
// of an invalid sequence, so the output is always a readable document.
void AppendEscaped(std::string& out, std::string_view v) {
  size_t clean = 0;  // start of the bytes not yet copied
  size_t i = 0;
  const auto flush = [&](std::string_view replacement, size_t consumed) {
    out.append(v.data() + clean, i - clean);
    out.append(replacement);
    i += consumed;
    clean = i;
  };
  while (i < v.size()) {
    const unsigned char c = static_cast<unsigned char>(v[i]);
    if (c >= 0x80) {
      char32_t cp;
      const size_t n = utf8::Decode(v, i, cp);
      if (n == 0) {
        flush(kReplacement, 1);
      } else if (!IsXmlChar(cp)) {
        flush(kReplacement, n);
      } else {
        i += n;
      }
      continue;
    }
    switch (c) {
      case '&':
        flush("&amp;", 1);
        break;
      case '<':
        flush("&lt;", 1);
        break;
      case '>':
        flush("&gt;", 1);
        break;
      case '"':
        flush("&#34;", 1);
        break;
      case '\'':
        flush("&#39;", 1);
        break;
      case '\t':
        flush("&#x9;", 1);
        break;
      case '\n':
        flush("&#xA;", 1);
        break;
      case '\r':
        flush("&#xD;", 1);
        break;
      default:
        if (c < 0x20) {
          flush(kReplacement, 1);
        } else {
          ++i;
        }
    }
  }
  out.append(v.data() + clean, v.size() - clean);
}

bool IsNameStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// A column name must be an XML name without a colon: a prefix would need a
// namespace declaration the document does not carry, and "xmlns" would be
// read back as a declaration instead of a column.
bool IsColumnName(std::string_view name) {
  if (name.empty() || name == "xmlns") return false;
  char32_t cp;
  for (size_t i = 0; i < name.size();) {
    const size_t n = utf8::Decode(name, i, cp);
    if (n == 0 || !(i == 0 ? IsNameStart(cp) : IsNameChar(cp))) return false;
    i += n;
  }
  return true;
}

void AppendAttr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out.append(name);
  out += "=\"";
  AppendEscaped(out, value);
  out += '"';
}

// Writes <element a="1" ...></element>. A name the reader could not read
// back, or one repeated in the same element, makes the document unwritable.
Error AppendColumns(std::string& out, std::string_view element, const std::vector<XmlAttr>& attrs) {
  out += '<';
  out.append(element);
  for (size_t i = 0; i < attrs.size(); ++i) {
    const std::string& name = attrs[i].local;
    if (!IsColumnName(name)) {
      return Fail("nombre de columna no válido en <" + std::string(element) + ">: \"" + name + "\"");
    }
    for (size_t j = 0; j < i; ++j) {
      if (attrs[j].local == name) {
        return Fail("columna repetida en <" + std::string(element) + ">: \"" + name + "\"");
      }
    }
    AppendAttr(out, name, attrs[i].value);
  }
  out += "></";
  out.append(element);
  out += '>';
  return Error();
}

}  // namespace

Result<std::string> WriteEventXML(const EventXML& ev) {
  std::string out;
  out.reserve(512);
  out += "<event";
  AppendAttr(out, "dev", ev.Dev);
  AppendAttr(out, "usr", ev.Usr);
  AppendAttr(out, "time", ev.Time);
  AppendAttr(out, "loc", ev.Loc);
  AppendAttr(out, "ref", ev.Ref);
  AppendAttr(out, "type", ev.Type);
  AppendAttr(out, "src", ev.Src);
  AppendAttr(out, "version", ev.Version);
  out += '>';
  for (const Action& action : ev.Actions) {
    out += "<action";
    AppendAttr(out, "cmd", action.AttrCmd);
    AppendAttr(out, "tbl", action.AttrTbl);
    out += '>';
    if (action.Dbf) {
      out += "<dbf";
      AppendAttr(out, "fld", action.Dbf->AttrFld);
      AppendAttr(out, "val", action.Dbf->AttrVal);
      out += "></dbf>";
    }
    if (action.Keys) {
      if (Error err = AppendColumns(out, "keys", action.Keys->Attrs); !err.ok()) return err;
    }
    if (action.Flds) {
      if (Error err = AppendColumns(out, "flds", action.Flds->Attrs); !err.ok()) return err;
    }
    out += "</action>";
  }
  out += "</event>";
  return out;
}

}  // namespace zurt
