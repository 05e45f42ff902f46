/*
 * Joins, prints and compares device paths, each a count with an array of path bytes, and defines
 * two configuration objects that answer type queries by name, passing an unmatched name up to
 * their base class.
 */
#include "model/LDPathUtils.h"

#include <cstdio>
#include <cstring>

#include "RivDebug.h"
#include "Writer.h"

_LDTree LDPathUtils::concat(const _LDTree& a, const _LDTree& b) {
  _LDTree t = a;
  // If the joined path would not fit, the result is just a copy of a.
  if (!fits(a, b)) return t;
  memcpy(t.path + a.count, b.path, b.count);
  t.count = uint16_t(a.count + b.count);
  return t;
}

void LDPathUtils::printPath(const _LDTree& t) {
  // Bytes print without padding or separators, so 01 02 and 12 both show as 12.
  for (int i = 0; i < t.count && i < 48; ++i) fprintf(stderr, "%x", t.path[i]);
  fputs("\n", stderr);
}

char* LDPathUtils::sPrintPath(const _LDTree& t, char* text, int size) {
  if (!text || size <= 0) return text;
  // Supplies the terminator, since the loop copies digits only.
  memset(text, 0, size_t(size));
  size_t used = 0;
  for (int i = 0; i < t.count && i < 48; ++i) {
    char piece[4];
    int n = snprintf(piece, sizeof piece, "%x", t.path[i]);
    if (size_t(n) + used + 1 < size_t(size)) {
      memcpy(text + used, piece, size_t(n));
      used += size_t(n);
    }
  }
  return text;
}

// Compares the whole structure, so bytes beyond the count must match too.
bool LDPathUtils::equals(const _LDTree& a, const _LDTree& b) { return memcmp(&a, &b, sizeof a) == 0; }

Config::Config(int id) : configID(id) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing Config\n");
}

Config::~Config() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing Config\n");
}

bool Config::isInstanceOf(const char* name) const {
  return (name && strcmp(name, "Config") == 0) || RaidObject::isInstanceOf(name);
}

void Config::writeTo(Writer* w) const { w->writeInt("configID", configID); }

TevoConfig::TevoConfig(int id) : Config(id) {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing TevoConfig\n");
}

TevoConfig::~TevoConfig() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing TevoConfig\n");
}

bool TevoConfig::isInstanceOf(const char* name) const {
  return (name && strcmp(name, "TevoConfig") == 0) || Config::isInstanceOf(name);
}
