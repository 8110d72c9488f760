// The event document: one XML element `event` naming a business change and
// the table actions that reproduce it.
//
// Reading accepts well-formed UTF-8 XML only (a declaration naming another
// encoding, a DOCTYPE declaring entities or invalid UTF-8 is refused with a
// message saying what was wrong); names match by local name; nothing after
// the root element is read. Writing produces one line with every attribute
// of `event` in fixed order, explicit end tags, and absent children left out,
// so a parsed document written again keeps missing elements missing.
// `Generate` builds a document from typed records; each record describes its
// fields in a constant table (attribute name, key or not, dbf width).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/errors.h"

namespace zurt {

struct XmlAttr {
  std::string local;  // column name (the local name: a namespace prefix is dropped)
  std::string value;  // column value, always text
};

struct Dbf {
  std::string AttrFld;  // ERP index expression, e.g. NUMCLI or NUMART+NUMALM
  std::string AttrVal;  // key value, each part right-aligned to its width
};

struct Keys {
  std::vector<XmlAttr> Attrs;
};

struct Flds {
  std::vector<XmlAttr> Attrs;
};

// One field of a typed record as Generate sees it: the attribute it becomes
// in <keys> (a key) or <flds>, and its width in the ERP index <dbf> (0: not
// part of the index; the index names the attributes in capitals, in field
// order, and right-aligns each value to its width).
struct FieldTag {
  const char* name;  // attribute name, e.g. "numcli"
  bool key = false;
  size_t dbfWidth = 0;
};

// A typed record that Generate can turn into keys, flds and dbf. Fields()
// returns each field's tag entry and current value, in declaration order.
class TaggedRecord {
 public:
  virtual ~TaggedRecord() = default;
  struct Field {
    FieldTag tag;
    std::string value;
  };
  virtual std::vector<Field> Fields() const = 0;
};

struct Action {
  std::string AttrCmd;  // "write", "modid" or "delete"
  std::string AttrTbl;  // table name (MySQL and DBF)
  std::optional<zurt::Dbf> Dbf;
  std::optional<zurt::Keys> Keys;
  std::optional<zurt::Flds> Flds;
  const TaggedRecord* Struct = nullptr;  // input of Generate only; owned by the caller
  bool Inserted = false;                 // set by the mirror's applier: this write inserted its row
};

struct EventXML {
  std::vector<Action> Actions;
  std::string Dev, Usr, Time, Loc, Ref, Type, Src, Version;

  // Sets Version "2" and Time (local, 14 digits), fills each action's Dbf,
  // Keys and Flds from its Struct, appends the actions and writes the document.
  Result<std::string> Generate(std::vector<Action> actions);
};

// What a reader does with the bytes after the root element. The engine
// reads only the root (Ignored); intake, which stores the bytes for the
// engine and the cloud, takes only a document that ends there (Refused:
// comments, processing instructions and white space may follow, a second
// element or text may not).
enum class AfterRoot { Ignored, Refused };

// Parses a document. The error message names what was wrong.
Result<EventXML> ParseEventXML(std::string_view bytes, AfterRoot after = AfterRoot::Ignored);

// Writes a document by the writer rules (one line, fixed attribute order,
// explicit end tags, absent children omitted, escaping, U+FFFD for invalid UTF-8).
Result<std::string> WriteEventXML(const EventXML& ev);

// `text` padded on the left with blanks to `width` characters (UTF-8
// characters; an invalid byte counts as one). A longer text is kept whole.
std::string RightAlign(std::string_view text, size_t width);

// Typed records of the derived events.
struct SaldoCliente : TaggedRecord {
  std::string Numcli, Saldo;
  std::vector<Field> Fields() const override;
};
struct SaldoProveedor : TaggedRecord {
  std::string Numprov, Saldo;
  std::vector<Field> Fields() const override;
};
struct ExistenciaGlobal : TaggedRecord {
  std::string Numart, Existencia;
  std::vector<Field> Fields() const override;
};

}  // namespace zurt
