// Reading and writing schema documents.
//
// Keys are matched without regard to letter case (the last matching key wins,
// as a later duplicate would) and unknown keys are ignored. A JSON null reads
// as an absent value. Values of the wrong kind are errors, so a bad document
// is refused before any table is touched.
#include <limits>

#include <nlohmann/json.hpp>

#include "dbschema/dbschema.h"
#include "utils/json_fields.h"
#include "utils/json_text.h"

namespace zurt {
namespace {

using ojson = nlohmann::ordered_json;

// The value under `key` in any letter case, or nullptr when absent or null.
const ojson* member(const ojson& obj, std::string_view key) {
  // The null test follows the lookup, so a matching key that holds null reads as absent.
  const ojson* found = FindField(obj, key);
  return (found && !found->is_null()) ? found : nullptr;
}

Error kindError(std::string_view where, std::string_view key, std::string_view kind) {
  return Fail("esquema: " + std::string(where) + ": '" + std::string(key) + "' debe ser " + std::string(kind));
}

// An absent key is no error and leaves `out` untouched, so the struct's default stands. The other
// scalar readers do the same.
Error readText(const ojson& obj, std::string_view key, std::string_view where, std::string& out) {
  const ojson* v = member(obj, key);
  if (!v) return {};
  if (!v->is_string()) return kindError(where, key, "texto");
  out = v->get<std::string>();
  return {};
}

Error readInt(const ojson& obj, std::string_view key, std::string_view where, int64_t& out) {
  const ojson* v = member(obj, key);
  if (!v) return {};
  // The parser stores non-negative integers as unsigned, so this is the usual path for sizes.
  // Values above the int64_t maximum are refused because the cast would turn them negative:
  // 9223372036854775808 would become the lowest int64_t.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return kindError(where, key, "un entero de 64 bits");
    out = static_cast<int64_t>(u);
    return {};
  }
  // Negative integers pass and are left to the range checks of schema_check.cpp. A number with a
  // fraction part is refused, even 10.0.
  if (!v->is_number_integer()) return kindError(where, key, "un entero");
  out = v->get<int64_t>();
  return {};
}

Error readBool(const ojson& obj, std::string_view key, std::string_view where, bool& out) {
  const ojson* v = member(obj, key);
  if (!v) return {};
  if (!v->is_boolean()) return kindError(where, key, "verdadero o falso");
  out = v->get<bool>();
  return {};
}

// Calls `each` for every element of the list under `key`; a null element is
// an empty record.
template <typename Each>
Error readList(const ojson& obj, std::string_view key, std::string_view where, Each each) {
  // An absent list counts as an empty one. Elements are visited in document order and the first
  // error stops the walk.
  const ojson* v = member(obj, key);
  if (!v) return {};
  if (!v->is_array()) return kindError(where, key, "una lista");
  // Stands in for null elements, whose records then keep their default values.
  static const ojson empty = ojson::object();
  for (const auto& item : *v) {
    if (item.is_null()) {
      if (Error e = each(empty); !e.ok()) return e;
      continue;
    }
    if (!item.is_object()) return kindError(where, key, "una lista de objetos");
    if (Error e = each(item); !e.ok()) return e;
  }
  return {};
}

Error readColumn(const ojson& obj, const std::string& where, Column& c) {
  if (Error e = readText(obj, "field", where, c.Field); !e.ok()) return e;
  if (Error e = readText(obj, "type", where, c.Type); !e.ok()) return e;
  if (Error e = readInt(obj, "len", where, c.Len); !e.ok()) return e;
  if (Error e = readInt(obj, "dec", where, c.Dec); !e.ok()) return e;
  if (Error e = readText(obj, "extra", where, c.Extra); !e.ok()) return e;
  return readBool(obj, "ralign", where, c.Ralign);
}

// Appends to `t` as it reads, so after an error `t` may be half filled and the caller must discard
// it.
Error readTable(const ojson& obj, Table& t) {
  if (Error e = readText(obj, "name", "tabla", t.Name); !e.ok()) return e;
  // Built only once the name is read, so that later errors can say which table they belong to.
  const std::string where = "tabla '" + t.Name + "'";
  Error columns = readList(obj, "columns", where, [&](const ojson& item) {
    Column c;
    if (Error e = readColumn(item, where, c); !e.ok()) return e;
    t.Columns.push_back(std::move(c));
    // Written as Error() rather than {} because the lambda's return type is deduced from its
    // return statements.
    return Error();
  });
  if (!columns.ok()) return columns;
  return readList(obj, "indexes", where, [&](const ojson& item) {
    Index ix;
    if (Error e = readText(item, "name", where, ix.Name); !e.ok()) return e;
    if (Error e = readText(item, "flds", where, ix.Flds); !e.ok()) return e;
    t.Indexes.push_back(std::move(ix));
    return Error();
  });
}

}  // namespace

// The first error refuses the whole document, unlike CheckSchema, which later drops single
// elements. Names, types and ranges are not judged here.
Result<DBSchema> ParseSchema(std::string_view schemaJSON) {
  ojson doc;
  try {
    // The parser reports bad syntax, an empty text included, by throwing; the catch turns that
    // into an Error so no exception reaches the caller.
    doc = ojson::parse(schemaJSON.begin(), schemaJSON.end());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  DBSchema schema;
  // The document `null` is valid and holds no tables.
  if (doc.is_null()) return schema;
  if (!doc.is_object()) return Fail("esquema: el documento debe ser un objeto");
  Error err = readList(doc, "tables", "documento", [&](const ojson& item) {
    Table t;
    if (Error e = readTable(item, t); !e.ok()) return e;
    schema.Tables.push_back(std::move(t));
    return Error();
  });
  // Tables read before the error are dropped with `schema`.
  if (!err.ok()) return err;
  return schema;
}

// The ordered JSON type keeps keys in the order they are added here, so equal schemas give equal
// texts.
std::string SchemaToJSON(const DBSchema& schema) {
  ojson tables = ojson::array();
  for (const Table& t : schema.Tables) {
    ojson columns = ojson::array();
    for (const Column& c : t.Columns) {
      ojson col = {{"field", c.Field}, {"type", c.Type}};
      // ParseSchema restores what is left out, since zero, empty and false are also the defaults
      // of Column.
      if (c.Len != 0) col["len"] = c.Len;
      if (c.Dec != 0) col["dec"] = c.Dec;
      if (!c.Extra.empty()) col["extra"] = c.Extra;
      if (c.Ralign) col["ralign"] = true;
      columns.push_back(std::move(col));
    }
    // Unlike the optional column keys, an empty list is still written, as [].
    ojson indexes = ojson::array();
    for (const Index& ix : t.Indexes) indexes.push_back({{"name", ix.Name}, {"flds", ix.Flds}});
    tables.push_back({{"name", t.Name}, {"columns", std::move(columns)}, {"indexes", std::move(indexes)}});
  }
  return DumpJson(ojson{{"tables", std::move(tables)}});
}

}  // namespace zurt
