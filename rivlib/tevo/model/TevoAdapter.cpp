#include "model/TevoAdapter.h"

int TevoAdapter::adapterIDtoIOCMap[8] = {};

TevoAdapter* TevoAdapter::build(int, const char*) { return nullptr; }

void TevoAdapter::setAdapterIDtoIOCMap(int adapterId, int value) {
  if (adapterId >= 0 && adapterId < 8) adapterIDtoIOCMap[adapterId] = value;
}

int TevoAdapter::getAdapterIDtoIOCMap(int adapterId) {
  return adapterId >= 0 && adapterId < 8 ? adapterIDtoIOCMap[adapterId] : 0;
}

void TevoAdapter::clearAdapterIDtoIOCMap() {
  for (int& v : adapterIDtoIOCMap) v = 0;
}
