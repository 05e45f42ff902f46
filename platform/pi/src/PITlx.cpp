// The toolkit-string forms of the record operations.
#include <tlx/strings.h>

#include "pi/PIConfigFile.h"
#include "pi/PIRecords.h"

namespace PI {

using TLX::Strings::CStringRef;
using TLX::Strings::CStringVar;

// Lets callers that hold toolkit strings use the records and the configuration file. Inputs are
// converted with ToStdString and handed to the std::string overloads, which do the real work;
// results are assigned to the caller's CStringVar.
void CProperty::SetValue(const CStringRef& text) { SetValue(text.ToStdString()); }

int CProperty::GetValue(CStringVar& text) const {
  if (m_Form != PROPTYPE_STRING) return ERR_GENERAL_ERROR;
  text = m_Text;
  return 0;
}

void CEvent::SetText(int index, const CStringRef& text) { SetText(index, text.ToStdString()); }

// Reports a bad index as an error and leaves out alone, whereas the std::string form returns an
// empty text that looks like an unset one.
int CEvent::GetText(int index, CStringVar& out) const {
  if (index < 0 || index >= TEXT_COUNT) return ERR_GENERAL_ERROR;
  out = m_Texts[index];
  return 0;
}

void CEvent::SetSource(const CStringRef& text) { m_Source = text.ToStdString(); }

int CEvent::GetSource(CStringVar& out) const {
  out = m_Source;
  return 0;
}

void CETR::GetETR(CStringVar& text) const { text = GetETR(); }

void SplitSATAModelName(const CStringRef& model, CStringVar& vendor, CStringVar& product) {
  std::string v, p;
  SplitSATAModelName(model.ToStdString(), v, p);
  vendor = v;
  product = p;
}

void CConfigFile::SetFileName(const CStringRef& fileName) { SetFileName(fileName.ToStdString()); }

int CConfigFile::ReadValue(const CStringRef& key, CStringVar& value, int first, int second) const {
  std::string v;
  const int rc = ReadValue(key.ToStdString(), v, first, second);
  // Assigned only on success, so the caller's earlier text survives a failed read, as in the
  // std::string form.
  if (rc == 0) value = v;
  return rc;
}

int CConfigFile::WriteValue(const CStringRef& key, const CStringRef& value, int first, int second) {
  return WriteValue(key.ToStdString(), value.ToStdString(), first, second);
}

}  // namespace PI
