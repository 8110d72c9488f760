// The event document reader, on expat.
//
// Documents come from the ERP, from other branches through the cloud and
// from plug-ins, so the reader is strict where it matters and lenient where
// the format allows: only UTF-8 (a declaration naming another encoding is
// refused), no entity declarations at all (nothing to expand, so no entity
// bombs), names matched by local name, unknown attributes and elements
// skipped, and parsing stops at the end of the root element so trailing bytes
// are never looked at. Plain documents are read without expat
// (plain_reader.cpp) to the same result.
#include <expat.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "events/event_builder.h"
#include "events/event_readers.h"
#include "events/events.h"
#include "utils/utf8.h"

namespace zurt {
namespace {

// Expat joins namespace and local name with this character. It cannot
// occur in a name or in a namespace name, since XML forbids it in documents.
constexpr char kNsSep = '\x01';

std::string_view LocalName(const XML_Char* name) {
  std::string_view n(name);
  const size_t sep = n.rfind(kNsSep);
  return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

bool LooksLikeUtf16(std::string_view b) {
  if (b.size() < 2) return false;
  return b[0] == '\0' || b[1] == '\0' || b.substr(0, 2) == "\xFE\xFF" || b.substr(0, 2) == "\xFF\xFE";
}

// Expat salts its name hash against collision floods; left alone it draws
// fresh entropy for every parser, which costs more than reading a small
// document. One secret salt per process keeps the protection.
unsigned long HashSalt() {
  static const unsigned long salt = [] {
    std::random_device entropy;
    return (static_cast<unsigned long>(entropy()) << 31) ^ entropy() ^ 1;
  }();
  return salt;
}

// A document larger than this leaves its parser's buffers behind when the
// parser is kept: such a parser is freed rather than reused.
constexpr size_t kKeptParserBytes = 64 * 1024;

// Each thread keeps one parser and resets it for the next document:
// creating one (its buffers, pools and name tables) costs about as much as
// reading a small event. A parse that starts while the thread's parser is
// in use gets a parser of its own.
struct ThreadParser {
  XML_Parser parser = nullptr;
  bool busy = false;
  ~ThreadParser() {
    if (parser) XML_ParserFree(parser);
  }
};

class Reader {
 public:
  Reader(std::string_view bytes, AfterRoot after) : bytes_(bytes), after_(after) {
    thread_local ThreadParser kept;
    if (kept.busy) {
      parser_ = XML_ParserCreateNS("UTF-8", kNsSep);
      return;
    }
    if (kept.parser && !XML_ParserReset(kept.parser, "UTF-8")) {
      XML_ParserFree(kept.parser);
      kept.parser = nullptr;
    }
    if (!kept.parser) kept.parser = XML_ParserCreateNS("UTF-8", kNsSep);
    parser_ = kept.parser;
    if (parser_) {
      kept.busy = true;
      kept_ = &kept;
    }
  }
  ~Reader() {
    if (!parser_) return;
    if (kept_) {
      kept_->busy = false;
      if (bytes_.size() <= kKeptParserBytes) return;
      kept_->parser = nullptr;
    }
    XML_ParserFree(parser_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Result<EventXML> Run() {
    if (!parser_) return Fail("XML: no se pudo crear el lector");
    // Expat recognises UTF-16 by its byte order mark or by a zero byte at
    // the start whatever encoding it was told; such documents are not ours.
    if (LooksLikeUtf16(bytes_)) {
      return Fail("XML no aceptado (línea 1, columna 1): el documento no está en UTF-8");
    }
    XML_SetHashSalt(parser_, HashSalt());
    XML_SetUserData(parser_, this);
    XML_SetStartDoctypeDeclHandler(parser_, OnDoctype);
    XML_SetXmlDeclHandler(parser_, OnXmlDecl);
    XML_SetEntityDeclHandler(parser_, OnEntityDecl);
    XML_SetSkippedEntityHandler(parser_, OnSkippedEntity);
    XML_SetElementHandler(parser_, OnStart, OnEnd);

    // Feed in pieces an int can measure; a stop ends the loop early.
    std::string_view rest = bytes_;
    XML_Status status = XML_STATUS_OK;
    do {
      const size_t n = rest.size() < size_t(INT_MAX) ? rest.size() : size_t(INT_MAX);
      const bool last = n == rest.size();
      status = XML_Parse(parser_, rest.data(), int(n), last);
      rest.remove_prefix(n);
    } while (status == XML_STATUS_OK && !rest.empty());

    if (!refusal_.empty()) return Fail(refusal_);
    if (rootDone_ && (after_ == AfterRoot::Ignored || status == XML_STATUS_OK)) return builder_.Take();
    return Fail(SyntaxMessage());
  }

 private:
  std::string Where() const {
    return "línea " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", columna " +
           std::to_string(XML_GetCurrentColumnNumber(parser_) + 1);
  }

  // Refuses the document: the first reason is kept and parsing stops.
  void Refuse(std::string why) {
    if (refusal_.empty()) refusal_ = "XML no aceptado (" + Where() + "): " + why;
    XML_StopParser(parser_, XML_FALSE);
  }

  std::string SyntaxMessage() const {
    const XML_Error code = XML_GetErrorCode(parser_);
    // Expat reports bad bytes as an invalid token positioned on the first
    // bad byte; name them as such.
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    char32_t cp;
    if (code == XML_ERROR_INVALID_TOKEN && at >= 0 && size_t(at) < bytes_.size() &&
        utf8::Decode(bytes_, size_t(at), cp) == 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(bytes_[size_t(at)]));
      return "XML mal formado (" + Where() + "): UTF-8 no válido, byte " + hex;
    }
    if (code == XML_ERROR_JUNK_AFTER_DOC_ELEMENT) {
      return "XML no aceptado (" + Where() +
             "): contenido despues del elemento <event>; el documento tiene un "
             "solo elemento raiz";
    }
    return "XML mal formado (" + Where() + "): " + XML_ErrorString(code);
  }

  static Reader& Self(void* data) { return *static_cast<Reader*>(data); }

  static void XMLCALL OnXmlDecl(void* data, const XML_Char*, const XML_Char* encoding, int) {
    if (encoding && !EqualFold(encoding, "UTF-8")) {
      Self(data).Refuse(std::string("codificación \"") + encoding + "\"; solo se acepta UTF-8");
    }
  }

  // An external DTD is never loaded, yet it could declare entities that the
  // document uses; expat would then drop those references silently.
  static void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char* sysid, const XML_Char* pubid, int) {
    if (sysid || pubid) Self(data).Refuse("DTD externa; no se admiten DTD externas");
  }

  static void XMLCALL OnEntityDecl(void* data, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
    Self(data).Refuse(std::string("declaración de entidad \"") + name + "\"; no se admiten entidades");
  }

  // References to undeclared entities reach here only when expat cannot
  // tell whether a declaration exists; refused like undeclared ones.
  static void XMLCALL OnSkippedEntity(void* data, const XML_Char* name, int) {
    Self(data).Refuse(std::string("entidad no definida \"") + name + "\"");
  }

  static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** atts) { Self(data).Start(name, atts); }
  static void XMLCALL OnEnd(void* data, const XML_Char*) { Self(data).End(); }

  // Visits the attributes written in the document (not DTD defaults).
  template <typename Visit>
  void ForEachAttr(const XML_Char** atts, Visit visit) {
    const int count = XML_GetSpecifiedAttributeCount(parser_);
    for (int i = 0; i + 1 < count; i += 2) visit(atts[i], atts[i + 1]);
  }

  void Start(const XML_Char* name, const XML_Char** atts) {
    const std::string_view local = LocalName(name);
    if (!builder_.Start(local)) {
      Refuse("el elemento raíz es <" + std::string(local) + ">, se esperaba <event>");
      return;
    }
    ForEachAttr(atts, [&](const XML_Char* n, const XML_Char* v) { builder_.Attr(LocalName(n), v); });
  }

  void End() {
    if (!builder_.End()) return;
    rootDone_ = true;
    if (after_ == AfterRoot::Ignored) XML_StopParser(parser_, XML_FALSE);  // whatever follows is not read
  }

  std::string_view bytes_;
  AfterRoot after_;
  XML_Parser parser_ = nullptr;
  ThreadParser* kept_ = nullptr;  // the thread's parser is parser_
  EventBuilder builder_;
  bool rootDone_ = false;
  std::string refusal_;
};

}  // namespace

Result<EventXML> ReadEventWithExpat(std::string_view bytes, AfterRoot after) { return Reader(bytes, after).Run(); }

// Plain documents, nearly all of them, skip expat's fixed cost.
Result<EventXML> ParseEventXML(std::string_view bytes, AfterRoot after) {
  if (std::optional<EventXML> plain = ReadPlainEvent(bytes, after)) return std::move(*plain);
  return ReadEventWithExpat(bytes, after);
}

}  // namespace zurt
