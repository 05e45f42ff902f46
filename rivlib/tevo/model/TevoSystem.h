// Root of the TEVO object tree: building its children runs discovery and
// builds one adapter per controller found.
#pragma once

#include "ObjectTree.h"

class TevoSystem : public System {
 public:
  TevoSystem();
  TevoSystem(const TevoSystem& other);
  TevoSystem& operator=(const TevoSystem&) = delete;
  ~TevoSystem() override;
  bool isInstanceOf(const char* name) const override;
  int getControllerCount() override;
  void buildChildren();
};
