// Controller flash images: the firmware saved to a set of user flash image
// (UFI) files, a set read back into one buffer with every check, its images
// written into a controller and verified, and the controller's PCI identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fsa/context.h"
#include "fsa/fsaapi.h"

struct FSA_PCI_IDS {
  uint16_t vendor;
  uint16_t device;
  uint16_t subsystemVendor;
  uint16_t subsystem;
};

// The name of file `number` of a set: "fw.ufi", "fw01.ufi" and "fw" all give
// "fw01.ufi" for file 1 (".UFI" unless lowerCase is 1).
std::string FlashFileName(const std::string& base, uint32_t number, int lowerCase);

// The flash directory of image data: the OEM id of its OEM component (255
// when there is none) and its build number (0 without a directory).
uint32_t FlashImageOemId(const uint8_t* data, size_t length);
uint32_t FlashImageBuild(const uint8_t* data, size_t length);

extern "C" {
FSA_API FSA_STATUS FsaGetPCIIds(void* handle, FSA_PCI_IDS* ids);
FSA_API FSA_STATUS FsaReadFlashToFile(void* handle, const char* basePath, int overwrite);
// buffer must hold the set's total size (at most 4456448 bytes).
FSA_API FSA_STATUS FsaCreateUFIfromFile(void* handle, const char* basePath, void* buffer);
FSA_API FSA_STATUS FsaUpdateFlashImages(const void* buffer, uint32_t mode, void* handle, void* unused);
}
