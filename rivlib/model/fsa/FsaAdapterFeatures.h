// The FSA controller's feature set, read from the "feat" attributes of its
// configuration element.
#pragma once

#include "Adapter.h"
#include "Records.h"

class FsaAdapterFeatures : public AdapterFeatures {
 public:
  FsaAdapterFeatures();
  explicit FsaAdapterFeatures(XmlAttributeList_C& attributes);
  FsaAdapterFeatures(const FsaAdapterFeatures& other);
  ~FsaAdapterFeatures() override;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "FsaAdapterFeatures"; }
  const char* serializedName() const override { return "AdapterFeatures"; }
  void InitFromXml(XmlAttributeList_C& attributes);

  // The attribute name of a feature number (the name it is read under), or
  // null for a number without one.
  static const char* attributeName(int feature);
};
