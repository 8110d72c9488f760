// The reader of plain event documents. Expat's fixed cost for a small
// document (resetting the parser, namespace processing, its tokenizer)
// outweighs the reading itself, and nearly every document is plain: one
// that this reader cannot take as plain with certainty it declines, and
// expat reads it. It never fails a document itself, so every refusal and
// its message stay expat's reader's.
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "events/event_builder.h"
#include "events/event_readers.h"
#include "utils/utf8.h"

namespace zurt {
namespace {

// Deeper documents and longer attribute lists are left to expat.
constexpr size_t kMaxDepth = 32;
constexpr size_t kMaxAttrs = 64;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

class PlainReader {
 public:
  explicit PlainReader(std::string_view bytes) : b_(bytes) {}

  std::optional<EventXML> Run(AfterRoot after) {
    if (!Declaration()) return std::nullopt;
    SkipSpace();
    if (!Root()) return std::nullopt;
    if (after == AfterRoot::Refused) {
      SkipSpace();
      if (i_ != b_.size()) return std::nullopt;
    }
    return builder_.Take();
  }

 private:
  bool Eat(char c) {
    if (i_ >= b_.size() || b_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool Eat(std::string_view s) {
    if (b_.substr(i_, s.size()) != s) return false;
    i_ += s.size();
    return true;
  }
  // True when there was white space.
  bool SkipSpace() {
    const size_t start = i_;
    while (i_ < b_.size() && IsSpace(b_[i_])) ++i_;
    return i_ > start;
  }

  // An ASCII name without a colon. Names starting with "xml" (any case) are
  // reserved, and in namespace mode `xmlns` declares one: left to expat.
  bool Name(std::string_view& name) {
    const size_t start = i_;
    if (i_ >= b_.size() || !IsNameStart(b_[i_])) return false;
    while (++i_ < b_.size() && IsNameChar(b_[i_])) {
    }
    name = b_.substr(start, i_ - start);
    return !(name.size() >= 3 && EqualFold(name.substr(0, 3), "xml"));
  }

  // A quoted value, its characters unchecked.
  bool Quoted(std::string_view& value) {
    if (i_ >= b_.size() || (b_[i_] != '"' && b_[i_] != '\'')) return false;
    const size_t close = b_.find(b_[i_], i_ + 1);
    if (close == std::string_view::npos) return false;
    value = b_.substr(i_ + 1, close - i_ - 1);
    i_ = close + 1;
    return true;
  }

  // An attribute value that expat would pass on unchanged: valid UTF-8 XML
  // characters, no references, no markup, and no tab, CR or LF (expat
  // turns those into spaces).
  static bool PlainValue(std::string_view v) {
    for (size_t k = 0; k < v.size();) {
      const unsigned char c = static_cast<unsigned char>(v[k]);
      if (c < 0x80) {
        if (c < 0x20 || c == '<' || c == '&') return false;
        ++k;
        continue;
      }
      char32_t cp;
      const size_t n = utf8::Decode(v, k, cp);
      if (n == 0 || cp == 0xFFFE || cp == 0xFFFF) return false;
      k += n;
    }
    return true;
  }

  // The declaration, if the document starts with one, in the forms
  // <?xml version="1.0" [encoding="UTF-8"] [standalone="yes"|"no"] ?>
  // (either quote, encoding in any case, no space around '='). False on
  // any other processing instruction at the start.
  bool Declaration() {
    if (!Eat("<?")) return true;
    std::string_view v;
    if (!Eat("xml") || !SkipSpace() || !Eat("version=") || !Quoted(v) || v != "1.0") return false;
    bool space = SkipSpace();
    if (space && Eat("encoding=")) {
      if (!Quoted(v) || !EqualFold(v, "UTF-8")) return false;
      space = SkipSpace();
    }
    if (space && Eat("standalone=")) {
      if (!Quoted(v) || (v != "yes" && v != "no")) return false;
      SkipSpace();
    }
    return Eat("?>");
  }

  // The root element and everything in it, fed to the builder. Between
  // markup only white space; any '<' that does not open a start or an
  // end tag (comment, CDATA, PI, DOCTYPE) declines.
  bool Root() {
    std::string_view open[kMaxDepth];
    size_t depth = 0;
    do {
      if (!Eat('<')) return false;
      std::string_view name;
      if (Eat('/')) {
        if (!Name(name) || depth == 0 || name != open[depth - 1]) return false;
        SkipSpace();
        if (!Eat('>')) return false;
        --depth;
        builder_.End();
      } else {
        if (!Name(name) || depth == kMaxDepth || !builder_.Start(name)) return false;
        bool empty = false;
        if (!Attributes(empty)) return false;
        if (empty) {
          builder_.End();
        } else {
          open[depth++] = name;
        }
      }
      if (depth > 0) SkipSpace();
    } while (depth > 0);
    return true;
  }

  // The attributes of a start tag up to its '>' or "/>".
  bool Attributes(bool& empty) {
    std::string_view seen[kMaxAttrs];
    size_t count = 0;
    for (;;) {
      const bool space = SkipSpace();
      if (Eat("/>")) {
        empty = true;
        return true;
      }
      if (Eat('>')) return true;
      std::string_view name, value;
      if (!space || !Name(name)) return false;
      SkipSpace();
      if (!Eat('=')) return false;
      SkipSpace();
      if (!Quoted(value) || !PlainValue(value) || count == kMaxAttrs) return false;
      for (size_t k = 0; k < count; ++k) {
        if (seen[k] == name) return false;
      }
      seen[count++] = name;
      builder_.Attr(name, value);
    }
  }

  std::string_view b_;
  size_t i_ = 0;
  EventBuilder builder_;
};

}  // namespace

std::optional<EventXML> ReadPlainEvent(std::string_view bytes, AfterRoot after) {
  // A reference anywhere is the usual reason to decline (the writer escapes
  // & < > and quotes so); one scan finds it before any reading is spent.
  if (bytes.find('&') != std::string_view::npos) return std::nullopt;
  return PlainReader(bytes).Run(after);
}

}  // namespace zurt
