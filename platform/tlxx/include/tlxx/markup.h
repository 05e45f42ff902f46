// TLXX::CMarkupSTL: a small XML document that is built, read and navigated
// by position, and TLXX::Beautify, which re-indents one.
//
// Positions (as in the usual markup-class style): at any time there is a
// current level (the children of a parent element, or the document level),
// a main position (an element of that level, or none) and a child position
// (a child element of the main position, or none). FindElem and AddElem move
// the main position, FindChildElem and AddChildElem the child position,
// IntoElem/OutOfElem change level.
//
// Parsing is strict and bounded: the text must be one well-formed element
// (with optional declaration, processing instructions, comments, a simple
// DOCTYPE and blanks around it), entity references limited to the five
// predefined ones and character references, nesting at most kMaxDepth deep.
// A text that breaks a rule leaves an empty document and makes SetDoc/Load
// return false; nothing is read beyond the text.
//
// Output: values are escaped (& < > " ' become entities), elements without
// content are written as "<Name/>", attributes in the order they were set,
// in double quotes. Added elements add no blanks; Beautify adds indentation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tlxx/api.h"

namespace TLXX {

class TLXX_API CMarkupSTL {
 public:
  // Flags of x_AddElem.
  enum { MNF_CHILD = 0x4000 };
  static constexpr int kMaxDepth = 256;
  static constexpr size_t kMaxFileSize = 64u * 1024 * 1024;

  CMarkupSTL() { SetDoc(nullptr); }
  explicit CMarkupSTL(const char* text) { SetDoc(text); }

  // Replaces the document by the parsed text; null or "" gives an empty
  // document (true). False for malformed text, which also leaves it empty.
  bool SetDoc(const char* text);
  bool SetDoc(const std::string& text);
  // The document as text.
  std::string GetDoc() const;
  bool IsEmpty() const;

  // Reads and parses a file through the OS seam (at most kMaxFileSize
  // bytes); false when it cannot be read or is malformed (the document is
  // then empty). Save writes GetDoc() to the file; false on any failure.
  bool Load(const std::string& path);
  bool Save(const std::string& path) const;

  // Navigation. A null or empty name matches any element.
  bool FindElem(const char* name = nullptr);
  bool FindChildElem(const char* name = nullptr);
  bool IntoElem();
  bool OutOfElem();
  void ResetPos();
  void ResetMainPos();
  void ResetChildPos();

  // Reading; "" when there is no such element or attribute.
  std::string GetTagName() const;
  std::string GetChildTagName() const;
  std::string GetData() const;  // the text content, entities decoded
  std::string GetChildData() const;
  std::string GetAttrib(const char* name) const;
  std::string GetChildAttrib(const char* name) const;
  bool HasAttrib(const char* name) const;
  bool HasChildAttrib(const char* name) const;

  // Building. AddElem adds after the main position at the current level (at
  // the end when there is none) and makes the new element the main
  // position; at the document level only one (root) element may exist.
  // AddChildElem adds under the main position, after the child position (at
  // the end when there is none) and makes it the child position. Both give
  // false for a name that is not an XML name.
  bool AddElem(const char* name, const char* value = nullptr);
  bool AddChildElem(const char* name, const char* value = nullptr);
  bool AddElem(const std::string& name, const std::string& value = std::string()) {
    return AddElem(name.c_str(), value.c_str());
  }
  bool AddChildElem(const std::string& name, const std::string& value = std::string()) {
    return AddChildElem(name.c_str(), value.c_str());
  }
  // Sets (or replaces) an attribute of the main or child element.
  bool SetAttrib(const char* name, const char* value);
  bool SetAttrib(const char* name, const std::string& value) { return SetAttrib(name, value.c_str()); }
  bool SetAttrib(const char* name, long long value);
  bool SetAttrib(const char* name, int value) { return SetAttrib(name, static_cast<long long>(value)); }
  bool SetAttrib(const char* name, unsigned int value) { return SetAttrib(name, static_cast<long long>(value)); }
  bool SetAttrib(const char* name, long value) { return SetAttrib(name, static_cast<long long>(value)); }
  bool SetChildAttrib(const char* name, const char* value);
  bool SetChildAttrib(const char* name, const std::string& value) { return SetChildAttrib(name, value.c_str()); }
  bool SetChildAttrib(const char* name, long long value);
  bool SetChildAttrib(const char* name, int value) { return SetChildAttrib(name, static_cast<long long>(value)); }
  bool SetChildAttrib(const char* name, unsigned int value) {
    return SetChildAttrib(name, static_cast<long long>(value));
  }
  bool SetChildAttrib(const char* name, long value) { return SetChildAttrib(name, static_cast<long long>(value)); }

  // The primitives the above are made of. x_AddElem adds at the current
  // level with flags 0, as a child of the main position with MNF_CHILD; it
  // returns the new element's position (0 on failure). x_SetAttrib sets an
  // attribute of the element at a position (GetMainPos, GetChildPos or a
  // result of x_AddElem).
  int x_AddElem(const char* name, const char* value, int flags);
  bool x_SetAttrib(int pos, const char* name, const char* value);
  bool x_SetAttrib(int pos, const char* name, long long value);
  int GetMainPos() const { return m_iPos; }
  int GetChildPos() const { return m_iPosChild; }
  int GetParentPos() const { return m_iPosParent; }

  // Re-indents the document (two blanks per level, one element per line;
  // elements holding text keep their content as it is).
  void Beautify();

  // Escapes & < > " ' for element or attribute text.
  static std::string EscapeText(const std::string& text);
  // True when the text is a valid element or attribute name.
  static bool IsName(const char* name);

 private:
  enum ENodeKind { eDocument, eElement, eText, eCData, eComment, ePI, eDoctype };
  struct CNode {
    ENodeKind m_Kind = eElement;
    std::string m_Name;  // element name, or PI/DOCTYPE/comment body
    std::string m_Text;  // text, CDATA content
    std::vector<std::pair<std::string, std::string>> m_Attribs;
    int m_Parent = 0;
    int m_First = 0, m_Last = 0;  // children, in document order
    int m_Next = 0, m_Prev = 0;   // siblings
  };

  bool Parse(const char* text, size_t len);
  void Clear();
  int NewNode(ENodeKind kind, int parent);    // appended as the last child
  void Link(int pos, int parent, int after);  // after 0: at the end
  void Unlink(int pos);
  int Depth(int pos) const;
  bool IsElement(int pos) const;
  int FindAfter(int parent, int after, const char* name) const;
  int InsertElem(int parent, int after, const char* name, const char* value);
  std::string Data(int pos) const;
  std::string Attrib(int pos, const char* name) const;
  bool HasAttribAt(int pos, const char* name) const;
  void Write(std::string& out, int pos, int indent) const;

  std::vector<CNode> m_Nodes;  // [0] is the document
  int m_iPosParent = 0;
  int m_iPos = 0;
  int m_iPosChild = 0;
  bool m_Indented = false;
};

// Re-indents an XML document in place; false (text unchanged) when the text
// is not well-formed.
TLXX_API bool Beautify(CMarkupSTL& document);
TLXX_API bool Beautify(std::string& document);

}  // namespace TLXX
