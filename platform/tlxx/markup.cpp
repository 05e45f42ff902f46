// XML document of the toolkit: a strict, bounded parser, a position-based
// reader and builder, and the writer (compact or indented).
#include "tlxx/markup.h"

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hwio/hwio.h"

namespace TLXX {

namespace {

// Takes unsigned char because plain char may be signed, and UTF-8 bytes would then fail the c >=
// 0x80 test. Bytes from 0x80 up are accepted one by one, so non-ASCII names pass without being
// decoded.
bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True for an empty string as well.
bool AllBlank(const std::string& s) {
  for (char c : s)
    if (!IsBlank(c)) return false;
  return true;
}

// Writes one code point as one to four bytes, with six payload bits in each continuation byte. For
// example, 0x20AC takes the third branch and gives E2 82 AC. Decode has already refused surrogates
// and values above 0x10FFFF, so this function does no checks of its own.
void PutUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the references in s[begin, end) into out; false on a reference
// that is not one of the predefined entities or a valid character.
bool Decode(const char* s, size_t begin, size_t end, std::string& out) {
  // Cleared first because Parse reuses one string for text runs and attribute values. After a
  // false return, out may hold a partly decoded text.
  out.clear();
  size_t i = begin;
  while (i < end) {
    const char* amp = static_cast<const char*>(std::memchr(s + i, '&', end - i));
    size_t stop = amp ? static_cast<size_t>(amp - s) : end;
    out.append(s + i, stop - i);
    if (!amp) break;
    // The ';' must lie within 12 bytes counted from the '&'. That is just enough for the longest
    // form accepted below: "&#x", eight digits and ";". A bare '&' in running text fails here or
    // at the name comparison.
    const char* semi = static_cast<const char*>(std::memchr(s + stop, ';', std::min<size_t>(end - stop, 12)));
    if (!semi) return false;
    std::string ref(s + stop + 1, static_cast<size_t>(semi - s) - stop - 1);
    if (ref == "amp")
      out += '&';
    else if (ref == "lt")
      out += '<';
    else if (ref == "gt")
      out += '>';
    else if (ref == "quot")
      out += '"';
    else if (ref == "apos")
      out += '\'';
    else if (ref.size() >= 2 && ref[0] == '#') {
      // A lower-case 'x' selects hexadecimal. In "&#X41;" the 'X' is read as a decimal digit and
      // refused.
      bool hex = ref[1] == 'x';
      size_t p = hex ? 2 : 1;
      // At least one digit and at most eight. Eight hex digits reach 0xFFFFFFFF, so cp cannot
      // overflow its 32 bits before the range check. "&#65;" gives 6, then 6 * 10 + 5 = 65, the
      // letter A.
      if (p >= ref.size() || ref.size() - p > 8) return false;
      uint32_t cp = 0;
      for (; p < ref.size(); ++p) {
        char c = ref[p];
        uint32_t d;
        if (c >= '0' && c <= '9')
          d = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
          d = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
          d = static_cast<uint32_t>(c - 'A' + 10);
        else
          return false;
        cp = cp * (hex ? 16 : 10) + d;
      }
      // Zero is refused because a NUL would cut the text short wherever it is handled as a C
      // string. Surrogate halves are not characters and have no valid UTF-8 form.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      PutUTF8(out, cp);
    } else {
      return false;
    }
    i = static_cast<size_t>(semi - s) + 1;
  }
  return true;
}

// The length is compared before the bytes, so a literal that would run past n gives false without
// being read.
bool StartsWith(const char* s, size_t n, size_t i, const char* lit) {
  size_t l = std::strlen(lit);
  return i + l <= n && std::memcmp(s + i, lit, l) == 0;
}

// Position of lit at or after i, or npos.
size_t FindLit(const char* s, size_t n, size_t i, const char* lit) {
  size_t l = std::strlen(lit);
  while (i + l <= n) {
    // Looks for the first byte only at starts where the whole literal still fits. With n = 10, i =
    // 4 and a literal of 3, the count is 4, which covers starts 4 to 7. The loop condition keeps
    // this subtraction from wrapping.
    const void* c = std::memchr(s + i, lit[0], n - i - l + 1);
    if (!c) return std::string::npos;
    i = static_cast<size_t>(static_cast<const char*>(c) - s);
    if (std::memcmp(s + i, lit, l) == 0) return i;
    ++i;
  }
  return std::string::npos;
}

}  // namespace

// Works byte by byte; UTF-8 bytes pass through unchanged because the control test uses the
// unsigned value. Tab, line feed and carriage return stay as they are, and NUL bytes are dropped.
// Byte 0x1F becomes "&#x1F;", which Decode turns back into the same byte.
std::string CMarkupSTL::EscapeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\0') {
          // Kept as a reference so that reading it back gives the byte.
          static const char hex[] = "0123456789ABCDEF";
          out += "&#x";
          out += hex[u >> 4];
          out += hex[u & 15];
          out += ';';
        } else if (c != '\0') {
          out += c;
        }
    }
  }
  return out;
}

// An empty name fails too, since its first byte is the terminator and that is not a name start.
bool CMarkupSTL::IsName(const char* name) {
  if (!name || !IsNameStart(static_cast<unsigned char>(name[0]))) return false;
  for (const char* p = name + 1; *p; ++p)
    if (!IsNameChar(static_cast<unsigned char>(*p))) return false;
  return true;
}

// Node 0 is the document, and index 0 also means "none" in sibling links, child links and
// positions. The two uses do not clash because the document is nobody's child or sibling.
// Positions obtained earlier no longer refer to their elements after this.
void CMarkupSTL::Clear() {
  m_Nodes.assign(1, CNode());
  m_Nodes[0].m_Kind = eDocument;
  m_iPosParent = m_iPos = m_iPosChild = 0;
  m_Indented = false;
}

// The push may move the whole node array, so a CNode reference taken before this call must not be
// used after it. Callers hold indexes instead.
int CMarkupSTL::NewNode(ENodeKind kind, int parent) {
  CNode n;
  n.m_Kind = kind;
  m_Nodes.push_back(std::move(n));
  int pos = static_cast<int>(m_Nodes.size() - 1);
  Link(pos, parent, 0);
  return pos;
}

// Inserts pos into the parent's doubly linked child list. A nonzero after must already be a child
// of that parent. With children A and B, linking C after A sets C's previous to A and its next to
// B, then repairs A's next and B's previous.
void CMarkupSTL::Link(int pos, int parent, int after) {
  CNode& n = m_Nodes[pos];
  CNode& p = m_Nodes[parent];
  n.m_Parent = parent;
  // If after is still 0 once this has run, the parent has no children, and the new node becomes
  // both first and last.
  if (after == 0) after = p.m_Last;
  n.m_Prev = after;
  n.m_Next = after ? m_Nodes[after].m_Next : p.m_First;
  if (after)
    m_Nodes[after].m_Next = pos;
  else
    p.m_First = pos;
  if (n.m_Next)
    m_Nodes[n.m_Next].m_Prev = pos;
  else
    p.m_Last = pos;
}

// Takes the node out of its sibling list but leaves it in m_Nodes, so the indexes of the other
// nodes, and the positions callers hold, stay valid. The storage is released when Clear resets the
// array.
void CMarkupSTL::Unlink(int pos) {
  CNode& n = m_Nodes[pos];
  CNode& p = m_Nodes[n.m_Parent];
  if (n.m_Prev)
    m_Nodes[n.m_Prev].m_Next = n.m_Next;
  else
    p.m_First = n.m_Next;
  if (n.m_Next)
    m_Nodes[n.m_Next].m_Prev = n.m_Prev;
  else
    p.m_Last = n.m_Prev;
  n.m_Prev = n.m_Next = 0;
}

// Counts the steps up to the document: 0 for the document itself, 1 for the root element.
int CMarkupSTL::Depth(int pos) const {
  int d = 0;
  for (; pos != 0; pos = m_Nodes[pos].m_Parent) ++d;
  return d;
}

// Range check for positions that come from callers. Position 0, negative or too large values, and
// nodes that are not elements all give false, so the accessors built on it can take any int.
bool CMarkupSTL::IsElement(int pos) const {
  return pos > 0 && static_cast<size_t>(pos) < m_Nodes.size() && m_Nodes[pos].m_Kind == eElement;
}

bool CMarkupSTL::SetDoc(const char* text) { return Parse(text, text ? std::strlen(text) : 0); }

// Passes the real length, so a NUL inside the string reaches Parse and is refused there. The const
// char* form ends at the first NUL.
bool CMarkupSTL::SetDoc(const std::string& text) { return Parse(text.data(), text.size()); }

bool CMarkupSTL::IsEmpty() const { return m_Nodes[0].m_First == 0; }

// One pass over the text without recursion: parent is the innermost open element and depth the
// number of open ones. Each turn of the loop consumes one text run or one markup item and moves i
// past it. Every failure goes through Clear, so no half-built tree remains.
bool CMarkupSTL::Parse(const char* s, size_t n) {
  Clear();
  if (!s || n == 0) return true;
  if (std::memchr(s, '\0', n)) {
    Clear();
    return false;
  }
  int parent = 0;
  int depth = 0;
  bool rootSeen = false;
  size_t i = 0;
  auto fail = [this]() {
    Clear();
    return false;
  };
  std::string value;
  while (i < n) {
    if (s[i] != '<') {
      const void* lt = std::memchr(s + i, '<', n - i);
      size_t end = lt ? static_cast<size_t>(static_cast<const char*>(lt) - s) : n;
      if (!Decode(s, i, end, value)) return fail();
      // At the document level only blanks are allowed, and they are not stored. Inside an element
      // every text run becomes a node, blank ones included; Beautify decides later whether they
      // matter.
      if (parent == 0) {
        if (!AllBlank(value)) return fail();
      } else {
        m_Nodes[NewNode(eText, parent)].m_Text = value;
      }
      i = end;
      continue;
    }
    if (StartsWith(s, n, i, "<?")) {
      size_t end = FindLit(s, n, i + 2, "?>");
      if (end == std::string::npos || !IsNameStart(static_cast<unsigned char>(s[i + 2]))) return fail();
      // The body is stored raw, as for comments, CDATA and DOCTYPE. Write puts it back unescaped,
      // so it comes out as it was read. An XML declaration is kept as such a node too.
      m_Nodes[NewNode(ePI, parent)].m_Name.assign(s + i + 2, end - i - 2);
      i = end + 2;
    } else if (StartsWith(s, n, i, "<!--")) {
      // Searching from i + 4 keeps the opening dashes from serving as the end, so "<!-->" does not
      // close itself.
      size_t end = FindLit(s, n, i + 4, "-->");
      if (end == std::string::npos) return fail();
      m_Nodes[NewNode(eComment, parent)].m_Name.assign(s + i + 4, end - i - 4);
      i = end + 3;
    } else if (StartsWith(s, n, i, "<![CDATA[")) {
      size_t end = FindLit(s, n, i + 9, "]]>");
      if (end == std::string::npos || parent == 0) return fail();
      m_Nodes[NewNode(eCData, parent)].m_Text.assign(s + i + 9, end - i - 9);
      i = end + 3;
    } else if (StartsWith(s, n, i, "<!DOCTYPE")) {
      // Accepted only at the document level and before the root element.
      if (parent != 0 || rootSeen) return fail();
      // Up to the '>' that is outside quotes and the internal subset.
      size_t j = i + 9;
      int bracket = 0;
      char quote = 0;
      for (; j < n; ++j) {
        char c = s[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++bracket;
        } else if (c == ']') {
          if (--bracket < 0) return fail();
        } else if (c == '>' && bracket == 0) {
          break;
        }
      }
      if (j >= n) return fail();
      m_Nodes[NewNode(eDoctype, 0)].m_Name.assign(s + i + 9, j - i - 9);
      i = j + 1;
    } else if (StartsWith(s, n, i, "</")) {
      size_t j = i + 2;
      size_t nameStart = j;
      while (j < n && IsNameChar(static_cast<unsigned char>(s[j]))) ++j;
      // The whole name must equal that of the innermost open element, so "<a></ab>" and wrongly
      // nested tags fail. An end tag with nothing open fails on the first test.
      if (parent == 0 || m_Nodes[parent].m_Name.compare(0, std::string::npos, s + nameStart, j - nameStart) != 0)
        return fail();
      while (j < n && IsBlank(s[j])) ++j;
      if (j >= n || s[j] != '>') return fail();
      parent = m_Nodes[parent].m_Parent;
      --depth;
      i = j + 1;
    } else {
      size_t j = i + 1;
      if (j >= n || !IsNameStart(static_cast<unsigned char>(s[j]))) return fail();
      size_t nameStart = j;
      while (j < n && IsNameChar(static_cast<unsigned char>(s[j]))) ++j;
      if (parent == 0 && rootSeen) return fail();
      // depth counts the open ancestors, so the deepest element allowed is at level kMaxDepth.
      // InsertElem keeps the same limit, which also bounds the recursion in Write.
      if (depth >= kMaxDepth) return fail();
      int elem = NewNode(eElement, parent);
      m_Nodes[elem].m_Name.assign(s + nameStart, j - nameStart);
      bool closed = false;
      for (;;) {
        // Records whether blanks came before the next item. An attribute needs them, as in a="1"
        // b="2", while '>' and "/>" do not.
        bool blank = false;
        while (j < n && IsBlank(s[j])) {
          ++j;
          blank = true;
        }
        if (j >= n) return fail();
        if (s[j] == '>') {
          ++j;
          break;
        }
        if (s[j] == '/') {
          if (j + 1 >= n || s[j + 1] != '>') return fail();
          j += 2;
          closed = true;
          break;
        }
        if (!blank || !IsNameStart(static_cast<unsigned char>(s[j]))) return fail();
        size_t an = j;
        while (j < n && IsNameChar(static_cast<unsigned char>(s[j]))) ++j;
        std::string aname(s + an, j - an);
        while (j < n && IsBlank(s[j])) ++j;
        if (j >= n || s[j] != '=') return fail();
        ++j;
        while (j < n && IsBlank(s[j])) ++j;
        if (j >= n || (s[j] != '"' && s[j] != '\'')) return fail();
        char q = s[j++];
        const void* qe = std::memchr(s + j, q, n - j);
        if (!qe) return fail();
        size_t vend = static_cast<size_t>(static_cast<const char*>(qe) - s);
        // A raw '<' is illegal in an attribute value. This is tested before decoding, because
        // "&lt;" is allowed and would look the same afterwards.
        if (std::memchr(s + j, '<', vend - j)) return fail();
        if (!Decode(s, j, vend, value)) return fail();
        // A repeated attribute name makes the whole document malformed.
        for (const auto& a : m_Nodes[elem].m_Attribs)
          if (a.first == aname) return fail();
        m_Nodes[elem].m_Attribs.emplace_back(std::move(aname), value);
        j = vend + 1;
      }
      // Set for a self-closed root as well, so a second element after "<a/>" is refused.
      if (parent == 0) rootSeen = true;
      // A self-closed element does not become the parent, since no end tag will follow to step
      // back out of it.
      if (!closed) {
        parent = elem;
        ++depth;
      }
      i = j;
    }
  }
  // Fails when an element is still open or no root was found. A text of only blanks or comments is
  // therefore malformed, although an empty text is accepted at the top.
  if (parent != 0 || !rootSeen) return fail();
  return true;
}

// In compact form a line feed separates the document-level nodes and none follows the last. In
// indented form each of them ends with one. An indent of -1 tells Write to use the compact form.
std::string CMarkupSTL::GetDoc() const {
  std::string out;
  for (int c = m_Nodes[0].m_First; c; c = m_Nodes[c].m_Next) {
    if (!m_Indented && c != m_Nodes[0].m_First) out += '\n';
    Write(out, c, m_Indented ? 0 : -1);
    if (m_Indented) out += '\n';
  }
  return out;
}

// A negative indent means no layout is added, and it is handed down to the whole subtree.
// Otherwise indent is the level of this element, whose own leading blanks the caller has already
// written.
void CMarkupSTL::Write(std::string& out, int pos, int indent) const {
  const CNode& n = m_Nodes[pos];
  switch (n.m_Kind) {
    case eText: out += EscapeText(n.m_Text); return;
    case eCData: out += "<![CDATA[" + n.m_Text + "]]>"; return;
    case eComment: out += "<!--" + n.m_Name + "-->"; return;
    case ePI: out += "<?" + n.m_Name + "?>"; return;
    case eDoctype: out += "<!DOCTYPE" + n.m_Name + ">"; return;
    case eDocument: return;
    case eElement: break;
  }
  out += '<';
  out += n.m_Name;
  for (const auto& a : n.m_Attribs) {
    out += ' ';
    out += a.first;
    out += "=\"";
    out += EscapeText(a.second);
    out += '"';
  }
  if (!n.m_First) {
    out += "/>";
    return;
  }
  out += '>';
  // One text or CDATA child makes the whole content inline, since added blanks would become part
  // of the data. Indented, <a><b>x</b></a> puts b on its own line with two blanks before it, but
  // keeps x directly between b's tags.
  bool inlineContent = indent < 0;
  for (int c = n.m_First; c && !inlineContent; c = m_Nodes[c].m_Next)
    if (m_Nodes[c].m_Kind == eText || m_Nodes[c].m_Kind == eCData) inlineContent = true;
  for (int c = n.m_First; c; c = m_Nodes[c].m_Next) {
    if (inlineContent) {
      Write(out, c, -1);
    } else {
      out += '\n';
      out.append(static_cast<size_t>(2 * (indent + 1)), ' ');
      Write(out, c, indent + 1);
    }
  }
  if (!inlineContent) {
    out += '\n';
    out.append(static_cast<size_t>(2 * indent), ' ');
  }
  out += "</";
  out += n.m_Name;
  out += '>';
}

// Changes the tree, not just the output: blank text nodes are unlinked, so <a> </a> is later
// written as <a/>. The main, child and parent positions refer to elements or the document, so they
// stay valid.
void CMarkupSTL::Beautify() {
  // Blank text between elements is layout, not content; the writer puts
  // its own. Text in an element that also holds other text stays.
  for (size_t pos = 1; pos < m_Nodes.size(); ++pos) {
    CNode& n = m_Nodes[pos];
    if (n.m_Kind != eElement) continue;
    bool hasContent = false;
    for (int c = n.m_First; c; c = m_Nodes[c].m_Next) {
      const CNode& k = m_Nodes[c];
      if (k.m_Kind == eCData || (k.m_Kind == eText && !AllBlank(k.m_Text))) hasContent = true;
    }
    if (hasContent) continue;
    for (int c = n.m_First; c;) {
      // Fetched before Unlink, which sets the node's m_Next to 0.
      int next = m_Nodes[c].m_Next;
      if (m_Nodes[c].m_Kind == eText) Unlink(c);
      c = next;
    }
  }
  // Stays set until Clear, so elements added later are written indented too.
  m_Indented = true;
}

bool Beautify(CMarkupSTL& document) {
  document.Beautify();
  return true;
}

// Works on a separate document and assigns the result only after a successful parse, which is what
// leaves malformed input unchanged. An empty string succeeds and stays empty.
bool Beautify(std::string& document) {
  CMarkupSTL doc;
  if (!doc.SetDoc(document)) return false;
  doc.Beautify();
  document = doc.GetDoc();
  return true;
}

bool CMarkupSTL::Load(const std::string& path) {
  // Done before opening, so the old content is gone even when the file cannot be read.
  Clear();
  int fd = hwio::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[16384];
  bool ok = true;
  for (;;) {
    ssize_t got = hwio::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is repeated, not treated as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    // Checked before appending, so text does not grow beyond kMaxFileSize. A file of exactly that
    // size is accepted.
    if (text.size() + static_cast<size_t>(got) > kMaxFileSize) {
      ok = false;
      break;
    }
    text.append(buf, static_cast<size_t>(got));
  }
  hwio::close(fd);
  // An empty file counts as a failure here, whereas SetDoc accepts an empty text.
  if (!ok || text.empty()) return false;
  return Parse(text.data(), text.size());
}

bool CMarkupSTL::Save(const std::string& path) const {
  if (path.empty()) return false;
  // Written beside the target and renamed into place, so a crash leaves
  // the old file or the new one, never half of one.
  std::string tmp = path + ".tmp";
  if (!hwio::write_text_file(tmp, GetDoc())) {
    hwio::unlink(tmp.c_str());
    return false;
  }
  if (hwio::rename(tmp.c_str(), path.c_str()) != 0) {
    hwio::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Searches forward only, starting behind after, or at the first child when after is 0. Text,
// comments and other nodes that are not elements are skipped.
int CMarkupSTL::FindAfter(int parent, int after, const char* name) const {
  int c = after ? m_Nodes[after].m_Next : m_Nodes[parent].m_First;
  for (; c; c = m_Nodes[c].m_Next) {
    const CNode& n = m_Nodes[c];
    if (n.m_Kind == eElement && (!name || !*name || n.m_Name == name)) return c;
  }
  return 0;
}

// Repeated calls step through the matches. With siblings a, b, a, searching for "a" finds the
// first, then the third, then returns false and stays on the third. Call ResetMainPos to search
// the level from its start again.
bool CMarkupSTL::FindElem(const char* name) {
  int found = FindAfter(m_iPosParent, m_iPos, name);
  if (!found) return false;
  m_iPos = found;
  m_iPosChild = 0;
  return true;
}

bool CMarkupSTL::FindChildElem(const char* name) {
  // Without a main position, the first element of the level is selected. That move remains even if
  // no child is found afterwards.
  if (!m_iPos && !FindElem()) return false;
  int found = FindAfter(m_iPos, m_iPosChild, name);
  if (!found) return false;
  m_iPosChild = found;
  return true;
}

// The child position becomes the main one. If there was none, the main position is 0 and the next
// FindElem starts at the first child.
bool CMarkupSTL::IntoElem() {
  if (!m_iPos) return false;
  m_iPosParent = m_iPos;
  m_iPos = m_iPosChild;
  m_iPosChild = 0;
  return true;
}

// The element just left becomes the child position, so FindChildElem continues behind it. The
// former child position is lost. Returns false at the document level.
bool CMarkupSTL::OutOfElem() {
  if (!m_iPosParent) return false;
  m_iPosChild = m_iPos;
  m_iPos = m_iPosParent;
  m_iPosParent = m_Nodes[m_iPos].m_Parent;
  return true;
}

void CMarkupSTL::ResetPos() { m_iPosParent = m_iPos = m_iPosChild = 0; }
void CMarkupSTL::ResetMainPos() { m_iPos = m_iPosChild = 0; }
void CMarkupSTL::ResetChildPos() { m_iPosChild = 0; }

std::string CMarkupSTL::GetTagName() const { return IsElement(m_iPos) ? m_Nodes[m_iPos].m_Name : std::string(); }
std::string CMarkupSTL::GetChildTagName() const {
  return IsElement(m_iPosChild) ? m_Nodes[m_iPosChild].m_Name : std::string();
}

// Joins the element's direct text and CDATA children only: <a>x<b>y</b>z</a> gives "xz" for a.
std::string CMarkupSTL::Data(int pos) const {
  std::string out;
  if (!IsElement(pos)) return out;
  for (int c = m_Nodes[pos].m_First; c; c = m_Nodes[c].m_Next)
    if (m_Nodes[c].m_Kind == eText || m_Nodes[c].m_Kind == eCData) out += m_Nodes[c].m_Text;
  return out;
}

std::string CMarkupSTL::GetData() const { return Data(m_iPos); }
std::string CMarkupSTL::GetChildData() const { return Data(m_iPosChild); }

std::string CMarkupSTL::Attrib(int pos, const char* name) const {
  if (!IsElement(pos) || !name) return std::string();
  for (const auto& a : m_Nodes[pos].m_Attribs)
    if (a.first == name) return a.second;
  return std::string();
}

// Tells a missing attribute from an empty one, which Attrib cannot, as it returns "" for both.
bool CMarkupSTL::HasAttribAt(int pos, const char* name) const {
  if (!IsElement(pos) || !name) return false;
  for (const auto& a : m_Nodes[pos].m_Attribs)
    if (a.first == name) return true;
  return false;
}

std::string CMarkupSTL::GetAttrib(const char* name) const { return Attrib(m_iPos, name); }
std::string CMarkupSTL::GetChildAttrib(const char* name) const { return Attrib(m_iPosChild, name); }
bool CMarkupSTL::HasAttrib(const char* name) const { return HasAttribAt(m_iPos, name); }
bool CMarkupSTL::HasChildAttrib(const char* name) const { return HasAttribAt(m_iPosChild, name); }

// All checks come before the first change, so a result of 0 means the tree is untouched. The value
// is stored unescaped, since Write escapes it. A null or empty value creates no text node, and the
// element is then written as "<Name/>".
int CMarkupSTL::InsertElem(int parent, int after, const char* name, const char* value) {
  if (!IsName(name)) return 0;
  if (Depth(parent) >= kMaxDepth) return 0;
  if (parent == 0 && FindAfter(0, 0, nullptr)) return 0;  // one root only
  CNode n;
  n.m_Kind = eElement;
  n.m_Name = name;
  m_Nodes.push_back(std::move(n));
  int pos = static_cast<int>(m_Nodes.size() - 1);
  Link(pos, parent, after);
  if (value && *value) m_Nodes[NewNode(eText, pos)].m_Text = value;
  return pos;
}

// The position moves only on success. Because it moves to the new element, repeated calls add
// elements in call order.
int CMarkupSTL::x_AddElem(const char* name, const char* value, int flags) {
  if (flags & MNF_CHILD) {
    if (!IsElement(m_iPos)) return 0;
    int pos = InsertElem(m_iPos, m_iPosChild, name, value);
    if (pos) m_iPosChild = pos;
    return pos;
  }
  // The new main element has no children selected, so a child position left from the previous one
  // must be dropped.
  int pos = InsertElem(m_iPosParent, m_iPos, name, value);
  if (pos) {
    m_iPos = pos;
    m_iPosChild = 0;
  }
  return pos;
}

bool CMarkupSTL::AddElem(const char* name, const char* value) { return x_AddElem(name, value, 0) != 0; }
bool CMarkupSTL::AddChildElem(const char* name, const char* value) { return x_AddElem(name, value, MNF_CHILD) != 0; }

// Replacing a value keeps the attribute's place in the output order, and a new one goes to the
// end. A null value is stored as "". The name check keeps the written tag parseable.
bool CMarkupSTL::x_SetAttrib(int pos, const char* name, const char* value) {
  if (!IsElement(pos) || !IsName(name)) return false;
  std::string v = value ? value : "";
  for (auto& a : m_Nodes[pos].m_Attribs)
    if (a.first == name) {
      a.second = v;
      return true;
    }
  m_Nodes[pos].m_Attribs.emplace_back(name, v);
  return true;
}

bool CMarkupSTL::x_SetAttrib(int pos, const char* name, long long value) {
  return x_SetAttrib(pos, name, std::to_string(value).c_str());
}

bool CMarkupSTL::SetAttrib(const char* name, const char* value) { return x_SetAttrib(m_iPos, name, value); }
bool CMarkupSTL::SetAttrib(const char* name, long long value) { return x_SetAttrib(m_iPos, name, value); }
bool CMarkupSTL::SetChildAttrib(const char* name, const char* value) { return x_SetAttrib(m_iPosChild, name, value); }
bool CMarkupSTL::SetChildAttrib(const char* name, long long value) { return x_SetAttrib(m_iPosChild, name, value); }

}  // namespace TLXX
