// Root of the TEVO object tree: building its children runs discovery and
// builds one adapter per controller found.
#pragma once

#include <vector>

#include "ObjectTree.h"
#include "RivValues.h"

class TevoAdapter;

class TevoSystem : public System {
 public:
  TevoSystem();
  TevoSystem(const TevoSystem& other);
  TevoSystem& operator=(const TevoSystem&) = delete;
  ~TevoSystem() override;
  bool isInstanceOf(const char* name) const override;
  int getControllerCount() override;
  // Discovery's failure, or 0; the controllers that could not be read go to
  // unread when given.
  Ret buildChildren(std::vector<struct TevoUnread>* unread = nullptr, System* previous = nullptr);
  // Takes the adapter of one id out of this tree (null when there is none),
  // for a newer tree to hold.
  TevoAdapter* takeAdapter(int adapterId);
};
