// The API's two text catalogues: the message table (texts under message
// ids, some rows templates and result slots for detailed OS-layer failure
// texts) and the constant status text table read by FsaGetErrorTextA/W.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fsa/context.h"
#include "fsa/os.h"

namespace {

// Pairs a status code with its wording. StatusTable's constructor spreads these rows into an array
// indexed by code, so their order in kStatusRows is free, gaps are allowed, and of two rows with
// the same code the later one would win.
struct StatusRow {
  // Used directly as an index into StatusTable::text, so it has to stay below 612. Entries 0 and
  // 611 are overwritten after the rows are placed, which leaves 1 to 610 for real wordings.
  uint32_t code;
  // Kept by pointer and not copied, so it must outlive the table, as a string literal does.
  const char* text;
};

// Texts of the status codes the API's own operations report.
const StatusRow kStatusRows[] = {
    {1, "OK: The operation was successful."},
    {2,
     "The remote computer could not be found. Ensure VARN Remote Services are running on the remote computer. Remove "
     "and re-add the remote computer's record in the remote connection database if its management software or network "
     "address has been updated."},
    {3, "The requested controller does not exist."},
    {4, "All controllers on the system have been iterated."},
    {5, "Buffer allocated to return data is too small."},
    {6, "General failure: The requested function failed."},
    {7, "One of the parameters specified is bad."},
    {8, "The specified controller name is invalid."},
    {9, "The handle used in the call is not valid for this process."},
    {10, "There are no more devices in the search list."},
    {11, "The specified container was not found."},
    {12, "The specified device was not found."},
    {13, "There are no more partitions in the search list."},
    {14, "The specified partition was not found."},
    {17,
     "The maximum number of containers has been exceeded for this controller.  Please delete a container before trying "
     "to create a new one."},
    {20, "The specified disk is already initialized for container usage, and no override was requested."},
    {22, "The specified container type is invalid for the attempted operation."},
    {23, "The container number specified as the destination in a move (rename) operation is already in use."},
    {24, "Too many elements were specified to create a container."},
    {26, "The specified chunk or stripe size is invalid."},
    {27, "Too many devices were specified for use in the requested operation."},
    {28, "One or more of the specified storage devices is either invalid or does not exist. "},
    {29, "The specified option for the failover routine is invalid."},
    {31, "The function specified is not supported for this controller."},
    {36, "The specified channel was not found on the controller. "},
    {37, "The container-specific packet that was sent to the controller has a bad status."},
    {38, "The container-specific packet had an invalid response from the controller."},
    {39, "The container command to get a partition table entry failed."},
    {41, "The specified container was not valid for the specified operation."},
    {42, "The operation could not be performed because the specified container is locked."},
    {43, "The controller was not successful in renaming the container."},
    {44, "The controller was not successful in destroying the container."},
    {45, "The controller was not able to erase the file system from the specified container."},
    {46,
     "The controller was not able to add space to the specified volume set or to add a container to the specified "
     "multilevel volume set."},
    {47, "The controller was not able to mirror the specified container."},
    {48, "The controller was not able to get the status of the specified mirror set."},
    {49, "The controller was not able to assign the requested spare (failover space)."},
    {50, "The controller cannot get the assigned spare (failover) information."},
    {51, "The controller cannot unmirror the specified container."},
    {54, "The controller cannot split the specified container."},
    {55, "The controller cannot abort the mirror operation for the specified container."},
    {56, "The controller cannot lock the specified container."},
    {57, "The controller cannot unlock the specified container."},
    {58, "The driver cannot execute the requested IOCTL."},
    {59, "The internal structures have an invalid type of controller."},
    {60, "The internal structures have invalid communications structures, not network or local."},
    {61, "The internal container structures on the controller are invalid."},
    {66, "The routine called with the specified parameters is not implemented yet."},
    {71, "The SCSI packet was too large for the internal send routine to format for the controller."},
    {72, "The SCSI packet send routine detected a bad status from the controller."},
    {73, "The API could not create a handle to open the controller. Internal failure."},
    {75, "The operation could not be completed because the mirror set is not in the broken state."},
    {80, "The container must be locked for this operation to succeed."},
    {82, "The currently running application is too old to work with the current QRAAPI.DLL."},
    {84, "The miniport device driver is too old to work with the current QRAAPI.DLL."},
    {85, "The controller software is too old to work with the current QRAAPI.DLL."},
    {87, "The current QRAAPI.DLL is too old to work with the current miniport driver."},
    {88, "The current QRAAPI.DLL is too old to work with the current controller software."},
    {89, "The storage device initialization failed because too many partition entries were requested."},
    {90, "The storage device initialization failed because too few partition entries were requested."},
    {91, "An internal structure could not be allocated; there is probably not enough memory available."},
    {92, "The specified operation was not valid for this function."},
    {93,
     "The system could not complete the requested operation because the specified container has important data on it."},
    {95, "The unmirror operation could not be completed because the container of mirror sets is in the wrong state."},
    {96,
     "The redundant container's scrub (consistency check) operation could not be initiated because the controller ran "
     "out of memory."},
    {97,
     "The redundant container's scrub (consistency check) operation could not be performed because it was in the wrong "
     "state."},
    {98, "The redundant container's scrub (consistency check) could not be started."},
    {100, "The task ID points to a task that does not exist and never existed."},
    {101, "The sizes of the containers to be copied were not appropriate to allow a container copy."},
    {102, "The copy operation failed."},
    {104, "The operation to make the container read-only failed."},
    {105, "The operation to make the container read-write failed."},
    {106, "The operation to clear the container failed."},
    {108, "The promote operation on the container failed."},
    {111, "The task for the requested operation is already finished."},
    {112, "The task for the requested operation is already suspended."},
    {113, "The task for the requested operation is already running."},
    {115, "The call to pause the controller's I/O activity failed."},
    {116, "The call to release the controller I/O pause failed."},
    {117, "The call to get the container parameters on the controller failed."},
    {118, "The call to get miscellaneous container information on the controller failed."},
    {122, "This operation can only be performed if the controller was opened for read-write access."},
    {123, "This operation can only be performed if the controller was opened for read-only access."},
    {124, "This operation requires that the controller be opened with read-write or low-level read-only access."},
    {127, "The system could not add a level to a container."},
    {129, "The controller is paused. It must be resumed before the request can be executed."},
    {134, "Another application has opened this controller for read-write access."},
    {137, "The requested operation could not be done because there are active containers currently using that disk."},
    {145, "The operation cannot be done while a task is running on the specified container or storage device."},
    {146, "The operation failed because the new container size is too small."},
    {147, "The specified free space must be aligned to 64 KB and have a size that is a multiple of 64 KB."},
    {148, "The specified free space is already in use by another container."},
    {149, "The specified free space does not exist."},
    {150, "The specified free space overlaps with itself."},
    {154, "Not enough devices were specified in the create a multilevel container of mirror sets operation."},
    {155, "The task suspend and resume operations are not supported for SCSI tasks. Use terminate and then restart."},
    {161, "The call to the controller to get the boot time parameter failed."},
    {162, "The file specified for the structure dump could not be opened."},
    {163, "The seek operation for the structure dump failed."},
    {164, "The write operation for the structure dump failed."},
    {165, "The attempt to read the data from the controller disk structures failed."},
    {166, "The call to the controller for NVRAM operations failed."},
    {167, "The controller cannot start a recondition operation right now; please try again later."},
    {168, "The NVRAM history log requested was not found."},
    {169, "The call to the controller to get the history log entry from the controller failed."},
    {175, "The container cannot have any more partitions or containers added to it."},
    {176, "Container tasks that are being executed to rebuild redundant containers cannot be terminated."},
    {181, "The call to the controller to read the user flags failed."},
    {182, "The call to the controller to set the user flags failed."},
    {183, "The call to the controller to create the snapshot of the specified container failed."},
    {184, "The call to the controller to remove the snapshot of the specified container failed."},
    {190, "The controller cannot create a snapshot container because there is not enough controller memory."},
    {194, "The client cancelled the operation."},
    {202, "The remote API is out of date."},
    {209, "The requested operation cannot be done while the controller is in maintenance mode."},
    {210, "There was an internal error creating the requested container. The container was not created."},
    {211, "A RAID-5 set must have a minimum of 3 elements to be created."},
    {213,
     "The operating system cannot support the controller.  The operating system must be Windows NT Version 4.0 or "
     "greater."},
    {218, "The snapshot container is dead, and the statistics for it are no longer available."},
    {219, "The call to the controller to get the snapshot statistics failed."},
    {226, "The time requested for the I/O delay for a container is too long."},
    {233, "The specified controller name is too long."},
    {234, "The domain name was specified twice."},
    {245, "The snapshot container could not be created because the specified chunk or stripe size is invalid."},
    {257, "The command or requested operation to the disk enclosure failed."},
    {262, "The specified enclosure processor ID specifies a device that does not exist."},
    {263,
     "The enclosure operation failed. Verify that the specified enclosure exists and is powered on and functioning "
     "properly. It may be necessary to rescan the controller to allow the controller to make all enclosures and disks "
     "available."},
    {264, "The enclosure management command is invalid."},
    {265, "The enclosure management subcommand is invalid."},
    {266, "The specified enclosure management parameter is invalid."},
    {270, "The attempted operation failed because a task is already running on the specified SCSI device."},
    {277, "The mail server did not respond with a READY message."},
    {285, "The dead partition found on the device specified was not removed because it is locked."},
    {292, "The call to set the dump container failed."},
    {295, "The call to stop core dumps on the controller failed."},
    {301, "The controller cannot be opened because it is paused.  Please wait until the controller resumes operation."},
    {304, "The requested message string could not be found"},
    {310, "Could not extend the container.  The minimum container extension size is 32 MB."},
    {312, "The specified boot parameter does not exist.  Please check the spelling of the boot parameter."},
    {313, "All NVRAM boot parameter slots have been used.  The maximum number has been exceeded."},
    {315, "The specified operation failed because the container belongs to FTdisk."},
    {321, "The container set cache operation failed."},
    {323, "The reconfigure operation failed."},
    {324, "The specified chunk or stripe size is invalid."},
    {325, "The reconfigure operation failed because the new container size was too small."},
    {326, "The destination container type for the container reconfiguration operation is not supported."},
    {327, "The container reconfiguration operation failed due to a resource conflict."},
    {328, "The call to release the container's cache buffers failed."},
    {329, "The call to retrieve cache information from the controller failed."},
    {332, "The specified read cache size exceeded the number of read cache buffers on the controller."},
    {333, "The specified write cache size exceeded the number of write cache buffers on the controller."},
    {336, "There are no pending events."},
    {337, "The specified Method of Reporting Informational Exceptions (MRIE) field is invalid."},
    {339, "The call to write the cache sizes to the controller failed."},
    {340, "The specified read cache size is too small."},
    {341, "The specified write cache size is too small."},
    {348, "The call to set the container label on the controller failed."},
    {349, "The call to retrieve the container label from the controller failed."},
    {350, "The partition to be failed is locked."},
    {351, "The call to set the partition as a failed partition did not succeed on the controller."},
    {352, "The call to flush the container's cache failed on the controller."},
    {364, "The requested operation cannot be done because the controller ran out of memory."},
    {365, "The requested operation cannot be done because it was in the wrong state."},
    {366, "The redundant container check could not be started."},
    {367, "The task resume and task suspend operations cannot be performed on this task type."},
    {369, "The command or requested operation to the disk enclosure is not supported."},
    {377,
     "The specified device does not support changing the SMART Method of Reporting Informational Exceptions (MRIE) "
     "mode."},
    {378, "The specified device does not support changing the SMART disable exception reporting flag."},
    {379, "The specified device does not support changing the SMART log error flag."},
    {380, "The specified device does not support changing the SMART performance flag."},
    {381, "The specified device does not support changing the SMART interval timer."},
    {382, "The specified device does not support setting the SMART error test flag."},
    {383, "The specified device does not support SMART error detection."},
    {384, "The specified device failed to set one or more SMART error detection values."},
    {387, "The specified device does not support setting the SMART report count."},
    {388,
     "The specified operation cannot be completed because the are no more available non-accessible container slots."},
    {399, "The volume is in use by NetWare.  Remove any NetWare partitions and try the operation again."},
    {401, "Cache operations for hidden containers are not allowed."},
    {402,
     "The operation could not be performed because the specified container is a hidden container associated with a "
     "container involved in a reconfigure operation."},
    {404,
     "The controller was unable to reenable the container.  The specified container is no longer in a safe state and "
     "should be deleted."},
    {405, "The operation could not be performed because the container specified did not have any dead partitions."},
    {414, "The specified memory dump file already exists."},
    {415, "The specified memory dump file could not be created."},
    {416, "An error occured while writing to the memory dump file."},
    {421, "One or more of the specified containers does not exist or is not valid for the operation attempted."},
    {423, "Communication to adapter failed."},
    {424, "Have no more disk sets."},
    {425, "Have no disk sets."},
    {426, "The node does not own the disk."},
    {427, "The diskset operation failed."},
    {428, "The disk is already in a disk set."},
    {429, "The disks are on shared channel and non-shared channel."},
    {430, "Creating a disk set failed."},
    {431, "Adding disks to a disk set failed."},
    {432, "Remove disks from a disk set failed."},
    {433, "The disk is not on the shared channel."},
    {434, "Not owner of the disk set."},
    {435, "The disk set is owned by someone."},
    {439,
     "You cannot remove all of the disks from a diskset. Deleting all disks causes the diskset to be deleted. To "
     "delete all of the disks (or a single disk) from a diskset, use the appropriate command to delete the diskset."},
    {449, "Disk set is managed by the host (wolfpack)."},
    {450, "Can't attach the disk set."},
    {451, "The disk set is still attached. Try to detach it."},
    {452,
     "The controller was unable to delete the specified diskset.  Please reboot your system and try the delete diskset "
     "operation again."},
    {458, "The operation failed because the peer partner owns the specified diskset."},
    {459,
     "The operation failed because the specified diskset is not attached.  Please attach the diskset and try the "
     "operation again."},
    {461, "The specified devices span either multiple disksets or a diskset and a private channel."},
    {468, "The specified operation cannot be accomplished because the S.M.A.R.T. device is not set to an MRIE of 6."},
    {469, "The operation to turn on (enable) automatic rebuild (failover) for the specified controller failed."},
    {470, "The operation to display the automatic rebuild (failover) status for the specified controller failed."},
    {472, "The currently opened controller does not support the container create snapshot operation."},
    {473, "The requested controller is of the wrong type."},
    {474, "The multilevel container operation failed because no containers were specified."},
    {475, "Failed to open adapter lock file, nnn=ssssssssssssssssssssssssssssss."},
    {476, "Failed to close adapter lock file, nnn=ssssssssssssssssssssssssssssss."},
    {477, "Failed to create adapter lock file, nnn=ssssssssssssssssssssssssssssss."},
    {478, "Failed to lock/unlock adapter lock file, nnn=ssssssssssssssssssssssssssssss."},
    {479,
     "The driver could not execute the requested IOCTL sssssssssssssssssssssssss, nnn=ssssssssssssssssssssssssssssss."},
    {480,
     "The system could not complete the delete request because the specified container is either mounted or opened."},
    {484, "Users must have supervisor rights on the specified server to open the controller."},
    {485, "failed to create mutex"},
    {486, "failed to get/lock mutex"},
    {487, "failed to release mutex"},
    {488, "failed to destroy mutex"},
    {489, "failed to create sema"},
    {490, "failed to wait for sema"},
    {491, "failed to post sema"},
    {492, "failed to destroy sema"},
    {493, "failed to create thread"},
    {496, "The specified operation failed because there was not enough space on the specified device."},
    {497, "The specified function failed because the specified configuration is invalid."},
    {502, "Failed to open debug file, nnn=ssssssssssssssssssssssssssssss."},
    {504, "The container verify task failed to start."},
    {505, "The container verify task failed to start because it is already running."},
    {506, "The container verify task failed to stop because it was not running."},
    {509,
     "The snapshot create operation failed because both the original container and the snapshot container must reside "
     "in the same diskset."},
    {510,
     "The operation could not be accomplished because one or more of the specified disks is not connected to a shared "
     "channel (bus)."},
    {511,
     "A diskset with the specified label already exists. Please try the operation again and this time use a unique "
     "label."},
    {512,
     "The peer partner came online after you opened the controlling partner. Please close the controlling partner and "
     "re-open it."},
    {514, "The requested function is not currently available on this operating system."},
    {515, "The operation failed because the specified enclosure is offline."},
    {518,
     "The verify operation could not be started. Typically, this error message appears when there are too many tasks "
     "running on the controller. Please try the verify operation again at a later time when there are less tasks "
     "running on the controller."},
    {519, "The creation of more than 32 disksets is not supported."},
    {520, "Failed to get information about the container verify task."},
    {521, "ERROR TEXT: Could not translate message to its text description. "},
    {522, "The controller was unable to create the requested container."},
    {523, "The Raid10 container create operation failed because of an odd number of disks was specified."},
    {524, "The volume of mirrors container create operation failed because of an odd number of disks was specified."},
    {526,
     "The controller was unable to perform a scrub (consistency check) operation on the container because one or more "
     "of the container's partitions failed.  "},
    {528,
     "The controller was unable complete the requested operation because the controllers maximum limit of 256 "
     "partitions would be exceeded."},
    {533, "The function requested is not available on the Window 2000 operating system."},
    {534,
     "The requested operation failed because the specified diskset hosts one or more containers. Please try the "
     "command again with the unconditional switch."},
    {535, "The operation to update the battery parameters failed."},
    {536, "ERROR TEXT: Could not translate message to its text description. "},
    {537, "ERROR TEXT: Could not translate message to its text description. "},
    {538, "ERROR TEXT: Could not translate message to its text description. "},
    {539, "ERROR TEXT: Could not translate message to its text description. "},
    {542,
     "The requested operation failed because the specified drive is a legacy drive. Please try the command again with "
     "the init switch."},
    {543,
     "An incorrect number of partitions was specified for creating a RAID50.  Each RAID5 must have either 3, 5 or 9 "
     "partitions and all RAID5's must have the same number of partitions."},
    {545, "The disk set is found on more than one adapters."},
    {550, "ERROR TEXT: Could not translate message to its text description. "},
    {553, "At least one of devices you specified is not a failover disk."},
    {575, "Clustering is not supported, please shutdown the system and disable clustering channels via BIOS."},
    {577, "Chunk size is an invalid parameter for container type specified."},
    {581,
     "The operation specified could not be done because it would result in a disk drive having more than the maximum "
     "allowed ten container partitions."},
    {582, "ERROR TEXT: Could not translate message to its text description. "},
    {585, "The controller's firmware could not be read."},
    {586, "The controller's firmware could not be written."},
    {587, "The controller's firmware does not match the firmware in the specified flash image file."},
    {588, "The controller's firmware was written but the verification process failed."},
    {589, "The operation failed because the controller's vendor ID and type could not be read."},
    {590,
     "The controller's firmware could not be written because the specified file does not contain firmware for this "
     "controller type."},
    {591, "The operation failed because the specified file does not exist or is incomplete."},
    {592, "The operation failed because the specified file could not be read."},
    {593, "The operation failed because the image files are not of the same version."},
    {594,
     "The operation failed because the second image file could not be found; please place both files in the same "
     "directory and retry the command."},
    {595, "The operation failed because one or more image files are either corrupt or invalid."},
    {596,
     "Unable to save the controller's flash image to the specified file because a file by that name already exists."},
    {599, "The currently opened controller does not support soft error operations."},
    {601, "The currently opened controller does not support battery replacement functions."},
    {602, "The currently opened controller does not support software initiated battery reconditioning operations."},
    {603, "The version of the firmware you are attempting to use is no longer supported."},
    {604, "The currently opened controller does not support adapter alarm functionality."},
    {605,
     "The currently opened controller ignored the alarm command due to the fact that the adapter alarm is disabled."},
    {608, "Incorrect number of drive segments selected for RAID-6 array."},
    {609, "The requested clear operation cannot be done because the controller ran out of memory."},
    {610,
     "The physical drive has been initialized with obselete metadata.  All logical drives should be removed and the "
     "physical drive re-initialized."},
};

// Serves two cases: entry 0, which answers for codes out of range, and the codes in
// kFallbackWorded. The trailing blank is part of the text handed to callers.
const char kFallbackText[] = "ERROR TEXT: Could not translate message to its text description. ";
// Sits in entry 611, one past the highest code that FsaGetErrorTextA accepts. Asking for status
// 611 therefore yields the fallback from entry 0, not this text.
const char kLastStatusText[] = "Last FSA status value.";
// Codes whose own text is the fallback wording.
const uint32_t kFallbackWorded[] = {52,  53,  283, 297, 311, 460, 500, 501, 521,
                                    536, 537, 538, 539, 541, 544, 550, 580, 582};

// Entry i holds the text of code i; entry 0 the fallback, entry 611 the end mark.
struct StatusTable {
  // Once the constructor is done no entry is null, so readers need no null test. The pointers lead
  // either to literals or into the strings of own, so a copied table would still point into the
  // strings of the one it was copied from.
  const char* text[612];
  std::vector<std::string> own;  // texts of the codes without a listed wording
  StatusTable() {
    // The loop below keeps c_str() pointers into these strings, so the vector must not reallocate
    // while it grows. At most 610 strings are added, for codes 1 to 610, and the reserved 612
    // cover that.
    own.reserve(612);
    // Null marks a code that has no wording yet. The last loop relies on it to find the gaps.
    for (uint32_t i = 0; i < 612; ++i) text[i] = nullptr;
    for (const auto& r : kStatusRows) text[r.code] = r.text;
    // Runs after the listed rows and overwrites them. Codes such as 521 and 536 are in both lists
    // with the same wording, so nothing changes today, but a new wording given to one of them in
    // kStatusRows would be lost unless the code is also taken out of kFallbackWorded.
    for (uint32_t c : kFallbackWorded) text[c] = kFallbackText;
    text[0] = kFallbackText;
    text[611] = kLastStatusText;
    // Gives a numbered text to codes that neither list covers. Code 15, for example, becomes "The
    // requested operation failed (controller API status 15)." Entries 0 and 611 lie outside the
    // loop because they were set just above.
    for (uint32_t i = 1; i < 611; ++i) {
      if (text[i]) continue;
      own.push_back("The requested operation failed (controller API status " + std::to_string(i) + ").");
      // Points at the string stored in the vector, not at the temporary it was built from, so the
      // pointer lasts as long as the table.
      text[i] = own.back().c_str();
    }
  }
};

// The table is built on the first call, and C++ guarantees that concurrent first callers wait for
// that one construction. Building on demand also means that neither the message table nor the
// error text functions depend on the order in which globals are initialized.
const StatusTable& Statuses() {
  static const StatusTable table;
  return table;
}

// --- Message table -----------------------------------------------------------

struct MessageRecord {
  // Ids are not positions. They run from 1 to 1254 and then from 8000 to 8031, so id 8000 is found
  // at index 1254.
  uint32_t id;
  // The capacity of the row's place in the buffer, without the separator byte. It stays the same
  // when CopyIn stores a shorter text, so a later, longer text can use the full width again.
  uint32_t length;
  // Byte position of the text in MessageBuffer. Texts are overwritten in place and never moved, so
  // offsets hold until the table is freed.
  uint32_t offset;
};

// A nonzero length fixes the size of the row whatever its text: a longer text is cut to it and a
// shorter one is padded with zero bytes. For a result slot this length is the room for the
// formatted message. Slot 1185 has 69: 34 characters up to the number, 3 for the number, 1 for the
// equals sign, 30 for the string and 1 for the full stop. Changing template 1184 means working out
// the length of slot 1185 again.
struct GivenRow {
  uint32_t id;
  uint32_t length;  // 0: the text's own length
  const char* text;
};

// Rows whose wording is fixed: the OS layer's templates and slots and the
// rows that callers read by id.
const GivenRow kGivenRows[] = {
    {1, 0, "OK: The operation was successful."},
    {4, 0, "The requested controller is of the wrong type."},
    {5, 0, "All controllers on the system have been iterated."},
    {10, 0, "Buffer allocated to return data is too small."},
    {539, 0, "The Network Failed.%%nl%%Computer : %%host%%%%nl%%TIME : %%time%%%%nl%%DATE : %%date%%%%nl%%%%nl%%"},
    {1184, 44, "Failed to open adapter lock file, %3d=%.30s."},
    {1185, 69, "Failed to open adapter lock file, nnn=ssssssssssssssssssssssssssssss."},
    {1186, 37, "Failed to open debug file, %3d=%.30s."},
    {1187, 62, "Failed to open debug file, nnn=ssssssssssssssssssssssssssssss."},
    {1188, 45, "Failed to close adapter lock file, %3d=%.30s."},
    {1189, 70, "Failed to close adapter lock file, nnn=ssssssssssssssssssssssssssssss."},
    {1190, 46, "Failed to create adapter lock file, %3d=%.30s."},
    {1191, 71, "Failed to create adapter lock file, nnn=ssssssssssssssssssssssssssssss."},
    {1192, 51, "Failed to lock/unlock adapter lock file, %3d=%.30s."},
    {1193, 76, "Failed to lock/unlock adapter lock file, nnn=ssssssssssssssssssssssssssssss."},
    {1194, 66, "The driver could not execute the requested IOCTL %.25s, %3d=%.30s."},
    {1195, 111,
     "The driver could not execute the requested IOCTL sssssssssssssssssssssssss, nnn=ssssssssssssssssssssssssssssss."},
    {1196, 109,
     "The system could not complete the delete request because the specified container is either mounted or opened."},
    {1197, 47, "Failed to mark container for delete, %3d=%.30s."},
    {1198, 72, "Failed to mark container for delete, nnn=ssssssssssssssssssssssssssssss."},
    {1199, 44, "Unknown delete temporary container prep type"},
    {1200, 85, "Cannot use temporary files for delete prep or delete restore, %.10s caused %3d=%.30s."},
    {1201, 115,
     "Cannot use temporary files for delete prep or delete restore, ssssssssss caused "
     "nnn=ssssssssssssssssssssssssssssss."},
    {1202, 81, "Users must have supervisor rights on the specified server to open the controller."},
    {1203, 22, "failed to create mutex"},
    {1204, 24, "failed to get/lock mutex"},
    {1205, 23, "failed to release mutex"},
    {1206, 23, "failed to destroy mutex"},
    {1207, 21, "failed to create sema"},
    {1208, 23, "failed to wait for sema"},
    {1209, 19, "failed to post sema"},
    {1210, 22, "failed to destroy sema"},
    {1211, 23, "failed to create thread"},
    {1212, 19, "failed to stat file"},
    {8000, 0, "Resource Error : Cluster Resource Error.  Controller Error String: %1!s! : %2!s!"},
};

// Rows that carry a status code's text under a message id of their own.
const struct {
  // A row here sets the text after kGivenRows has been searched, so it would win over a given text
  // for the same id while keeping that row's fixed length. At present no id is in both lists.
  uint32_t id;
  // Index into StatusTable::text, so it must be below 612. The status needs no listed wording:
  // message 8009 refers to status 549, which has none, and so carries the numbered text that
  // StatusTable makes up for it.
  uint32_t status;
} kStatusMessageRows[] = {{1253, 511}, {1254, 512}, {8001, 519}, {8003, 534}, {8007, 542}, {8008, 545}, {8009, 549},
                          {8010, 553}, {8011, 577}, {8012, 575}, {8013, 583}, {8014, 584}, {8015, 597}, {8019, 607}};

// The highest message id, not the number of rows, which is 1286. It ends the second id range in
// AllRows and lets Lookup turn away larger ids without a search.
const uint32_t kTotalRecordMax = 8031;
// Length given to row 8031 in place of its text's own 58 characters. The remainder is zero bytes,
// and a caller reading the row has to offer 367 units.
const uint32_t kLastRowLength = 366;

// The table: records in ascending id order, texts packed in the same order,
// each followed by a separator byte.
struct MessageTable {
  // Held while the table is built or freed, so that two threads cannot both allocate it and a
  // release cannot run in the middle of a build. It is not recursive: code that already holds it
  // must not call EnsureTable, InitMessageTable or FsaFreeStringResources.
  std::mutex buildMutex;
  // Becomes 1 at the end of a complete build and 0 again on release. A build that runs out of
  // memory leaves it at 0, so the next lookup tries again.
  volatile int tableInitialized = 0;
  // Holds the highest id, 8031, despite its name. RecordCount is the number of entries that may be
  // read from RecordTable.
  uint32_t TotalRecord = 0;
  uint32_t TotalBufferSize = 0;
  // Bounds the search in Lookup. It is set after all records are written and goes back to 0 when
  // the table is freed.
  uint32_t RecordCount = 0;
  // Heap block owned by this struct. It is null before the first build, after a failed build and
  // after a release, and Lookup tests it for that reason.
  MessageRecord* RecordTable = nullptr;
  // Write position during the build. Afterwards it points one past the last record, so it must not
  // be read through.
  MessageRecord* RecordPtr = nullptr;
  // Heap block with all texts, owned by this struct. It is writable because the put functions
  // replace texts inside it.
  char* MessageBuffer = nullptr;
};

// The one table that all string functions share. A text put into a slot is therefore seen by the
// whole process, and a second failure that uses the same slot replaces the first one's text.
MessageTable g_msg;

// Makes up a text for an id that neither kGivenRows nor kStatusMessageRows covers. The longest
// form, the event text, comes to 67 characters for a three-digit id, so the 96-byte buffer cuts
// nothing off.
std::string OwnMessageText(uint32_t id) {
  char buf[96];
  // The ranges are tested in ascending order and each test relies on the earlier ones having
  // failed. Id 570 is above 523 and outside both event ranges, so it reaches the test against 579
  // and becomes a status message. In the event text, snprintf turns each four percent signs into
  // two, which gives placeholders such as %%host%% in the same form as in row 539, whose literal
  // is stored without formatting.
  if (id <= 523)
    std::snprintf(buf, sizeof buf, "Controller API message %u.", id);
  else if ((id >= 524 && id <= 567) || (id >= 573 && id <= 577))
    std::snprintf(buf, sizeof buf, "Controller %%%%adapter%%%% reported event %u.%%%%nl%%%%Computer : %%%%host%%%%",
                  id);
  else if (id <= 579)
    std::snprintf(buf, sizeof buf, "Controller API status message %u.", id);
  else if (id <= 1183)
    std::snprintf(buf, sizeof buf, "Help text %u of the management tool.", id);
  else if (id <= 1252)
    std::snprintf(buf, sizeof buf, "Usage text %u of the management tool.", id);
  else
    std::snprintf(buf, sizeof buf, "Help text %u of the disk-set, disk and RAID-10 commands.", id);
  return buf;
}

// A row on its way into the table. When AllRows hands it out, length is final and text is no
// longer than length, which is what BuildLocked needs to lay the rows out one after another.
struct RowSource {
  uint32_t id;
  // Ends up as the room the row takes in the buffer, which may be more than its text fills.
  uint32_t length;
  std::string text;
};

// Yields the complete rows in ascending id order. A text comes from kStatusMessageRows if the id
// is there, otherwise from kGivenRows, and otherwise from OwnMessageText, so each id in the two
// ranges gets a row.
std::vector<RowSource> AllRows() {
  std::vector<RowSource> rows;
  // 1254 ids in the first range and 32 in the second, 8000 to 8031, make 1286.
  rows.reserve(1286);
  auto add = [&rows](uint32_t id) {
    // Length 0 means not fixed yet and an empty text means not found yet. The steps below test for
    // both.
    RowSource r{id, 0, std::string()};
    // The search does not stop at a match, so of two rows with the same id the later one would
    // count.
    for (const auto& g : kGivenRows)
      if (g.id == id) {
        r.text = g.text;
        r.length = g.length;
      }
    for (const auto& s : kStatusMessageRows)
      if (s.id == id) r.text = Statuses().text[s.status];
    // An empty wording in either list would also end up here and be replaced by the made-up text.
    if (r.text.empty()) r.text = OwnMessageText(id);
    // Has to come before the test for zero, which would otherwise settle on the text's own length.
    if (id == kTotalRecordMax) r.length = kLastRowLength;
    // Id 1 has no fixed length, for example, and gets 33 from its text "OK: The operation was
    // successful."
    if (r.length == 0) r.length = uint32_t(r.text.size());
    // Keeps the text within its room. BuildLocked copies the whole text, so an overlong one would
    // run into the next row.
    if (r.text.size() > r.length) r.text.resize(r.length);
    rows.push_back(std::move(r));
  };
  // Ids 1255 to 7999 get no record at all. Lookup finds nothing for them, and the get and put
  // functions answer 4.
  for (uint32_t id = 1; id <= 1254; ++id) add(id);
  for (uint32_t id = 8000; id <= kTotalRecordMax; ++id) add(id);
  return rows;
}

// Allocates and fills the table. The caller must hold buildMutex and have checked that no table
// exists, since the two pointers are overwritten without freeing what they held.
void BuildLocked() {
  std::vector<RowSource> rows = AllRows();
  size_t bytes = 0;
  // Each row takes its length plus one separator byte. The zero separator ends a text that fills
  // its whole row.
  for (const auto& r : rows) bytes += r.length + 1;
  g_msg.TotalRecord = kTotalRecordMax;
  g_msg.TotalBufferSize = uint32_t(bytes - 1);
  g_msg.RecordTable = static_cast<MessageRecord*>(std::calloc(rows.size(), sizeof(MessageRecord)));
  // The zero fill does part of the work: separators and the padding of rows longer than their text
  // are never written during the build and must already be zero.
  g_msg.MessageBuffer = static_cast<char*>(std::calloc(bytes + 1, 1));
  // Either allocation may have failed alone. Freeing a null pointer does nothing, so both can be
  // released without asking which one it was.
  if (!g_msg.RecordTable || !g_msg.MessageBuffer) {
    std::free(g_msg.RecordTable);
    std::free(g_msg.MessageBuffer);
    g_msg.RecordTable = nullptr;
    g_msg.MessageBuffer = nullptr;
    return;  // every lookup then answers "no such id"
  }
  // The cursor starts at the first record and moves on by one for each row, so records end up in
  // the order of AllRows.
  g_msg.RecordPtr = g_msg.RecordTable;
  uint32_t offset = 0;
  for (const auto& r : rows) {
    // Copies the text without a terminator. Whatever is left of the row keeps its zero bytes,
    // which is where CopyOut stops.
    std::memcpy(g_msg.MessageBuffer + offset, r.text.data(), r.text.size());
    *g_msg.RecordPtr++ = MessageRecord{r.id, r.length, offset};
    // Row 1 is 33 long, so row 2 starts at 34. Row 2, "Controller API message 2.", is 25 long, so
    // row 3 starts at 60.
    offset += r.length + 1;
  }
  g_msg.RecordCount = uint32_t(rows.size());
  // Set last, because EnsureTable goes straight on to the search once it sees 1. Moving it up
  // would let a lookup run on a half-filled table.
  g_msg.tableInitialized = 1;
}

// Builds the table once, also when several threads make their first call at once.
void EnsureTable() {
  // After the first build, lookups leave here without taking the mutex.
  if (__atomic_load_n(&g_msg.tableInitialized, __ATOMIC_ACQUIRE)) return;
  std::lock_guard<std::mutex> lk(g_msg.buildMutex);
  // Tested again under the lock, because another thread may have finished the build while this one
  // was waiting. Without the second test the table would be built twice and the first pair of
  // blocks lost.
  if (!g_msg.tableInitialized) main1();
}

// Finds the record for an id, building the table first if needed. It gives null when the id has no
// row and also when the table could not be allocated, so callers cannot tell the two apart. The
// result points into RecordTable and is valid until FsaFreeStringResources runs.
const MessageRecord* Lookup(uint32_t id) {
  EnsureTable();
  // Has to follow EnsureTable, because before the first build RecordTable is null and TotalRecord
  // is 0.
  if (!g_msg.RecordTable || id > g_msg.TotalRecord) return nullptr;
  // A plain search, as the gap between 1254 and 8000 rules out using the id as an index. An id
  // that falls in the gap costs a pass over all 1286 records.
  for (uint32_t i = 0; i < g_msg.RecordCount; ++i)
    if (g_msg.RecordTable[i].id == id) return &g_msg.RecordTable[i];
  return nullptr;
}

// Copies the stored text (up to its first NUL) into dst of length+1 units.
template <typename Char>
void CopyOut(Char* dst, const MessageRecord* r) {
  // The buffer holds single bytes for both character types. Wide callers get each byte widened on
  // the way out.
  const char* src = g_msg.MessageBuffer + r->offset;
  uint32_t i = 0;
  // The step through unsigned char matters for bytes of 0x80 and above. Where char is signed, byte
  // 0xE9 would otherwise widen to a negative value instead of 0xE9.
  for (; i < r->length && src[i]; ++i) dst[i] = Char(static_cast<unsigned char>(src[i]));
  // Goes on from where the text ended up to and including index length, so at least one terminator
  // is written even when the text fills the row. All length + 1 units of dst are written, so the
  // caller must have checked for that much room and not just for the current text.
  for (; i <= r->length; ++i) dst[i] = Char(0);
}

// Replaces the slot's text with at most its stored length of chars.
template <typename Char>
void CopyIn(const MessageRecord* r, const Char* text) {
  // Writes straight into the shared buffer. The record itself stays as it is, so the slot keeps
  // its id, place and capacity.
  char* dst = g_msg.MessageBuffer + r->offset;
  uint32_t i = 0;
  // Stops at the slot's length or at the text's terminator, whichever comes first. A text that is
  // too long is cut here without notice, which is why FsaPutStringW checks the length beforehand.
  for (; i < r->length && text[i]; ++i) {
    // The buffer has one byte per character. A wide character below 0x100 is kept, so 0xE9 comes
    // back unchanged from CopyOut, while 0x20AC does not fit and becomes a question mark.
    auto c = static_cast<uint32_t>(text[i]);
    dst[i] = c < 0x100 ? char(c) : '?';
  }
  // Clears what a longer earlier text may have left behind. Without it the old tail would show up
  // after the new text.
  for (; i < r->length; ++i) dst[i] = '\0';
  dst[r->length] = '\0';
}

}  // namespace

// Builds the table without taking the mutex or checking whether one exists, so it is subject to
// the same conditions as BuildLocked. EnsureTable calls it with the lock held and the flag tested;
// InitMessageTable is the entry that does both itself.
int main1() {
  BuildLocked();
  return 0;
}

// Builds the table ahead of the first lookup and does nothing if it is already there. It returns 0
// even when memory ran out; in that case the next lookup tries to build again.
int InitMessageTable() {
  std::lock_guard<std::mutex> lk(g_msg.buildMutex);
  if (!g_msg.tableInitialized) BuildLocked();
  return 0;
}

// Copies the text of a message id into the caller's buffer. On entry *length is the room in
// characters, and on return it is the room needed, terminator included. The result is 0 for
// success, 4 for an id without a row and 1 for a missing length, a null buffer or too little room.
// Calling with a null text first is thus a way to ask for the size: id 1 answers 1 and sets
// *length to 34.
extern "C" int FsaGetStringA(char* text, uint32_t* length, uint32_t id) {
  const MessageRecord* r = Lookup(id);
  // Checked before the length pointer, so an unknown id gives 4 even if length is null. *length is
  // left alone in that case.
  if (!r) return 4;
  if (!length) return 1;
  // Based on the row's capacity and not on the text it holds now. Slot 1185 asks for 70 even after
  // a short message was put into it, because CopyOut fills the whole width.
  uint32_t need = r->length + 1;
  // Nothing is written to text on this path, so a buffer that is too small keeps its old content.
  if (*length < need || !text) {
    *length = need;
    return 1;
  }
  *length = need;
  CopyOut(text, r);
  return 0;
}

// Works like FsaGetStringA, with the same results. *length counts wchar_t units and not bytes, so
// a caller must not pass the byte size of its array.
extern "C" int FsaGetStringW(wchar_t* text, uint32_t* length, uint32_t id) {
  const MessageRecord* r = Lookup(id);
  if (!r) return 4;
  if (!length) return 1;
  uint32_t need = r->length + 1;
  if (*length < need || !text) {
    *length = need;
    return 1;
  }
  *length = need;
  // Fills all need units, the zero padding included, which is why the room was compared with the
  // row's capacity above.
  CopyOut(text, r);
  return 0;
}

// Replaces the text of a message id for the whole process until it is put again or the table is
// freed. A text longer than the row is cut and the result is still 0; FsaPutStringW refuses such a
// text instead.
extern "C" int FsaPutStringA(const char* text, uint32_t* length, uint32_t id) {
  const MessageRecord* r = Lookup(id);
  if (!r) return 4;
  // The length is optional and does not limit how much of text is read; the terminator does that.
  // It is merely lowered to the row's capacity: with slot 1185, a value of 320 comes back as 69
  // and a value of 50 stays 50.
  if (length && *length > r->length) *length = r->length;
  // A null text empties the row. Its capacity remains, so it can be filled again later.
  CopyIn(r, text ? text : "");
  return 0;
}

// Replaces a row's text from a wide string. Characters of 0x100 and above are stored as question
// marks, so what is read back may differ from what was put.
extern "C" int FsaPutStringW(const wchar_t* text, uint32_t* length, uint32_t id) {
  const MessageRecord* r = Lookup(id);
  if (!r) return 4;
  // As in the narrow function, null stands for the empty text and clears the row.
  const wchar_t* t = text ? text : L"";
  // Refuses a text that would be cut and leaves the row as it was. For slot 1185, 69 characters
  // are accepted, while 70 give result 1 and set *length to 70, the capacity with its terminator.
  if (wcslen(t) > r->length) {
    if (length) *length = r->length + 1;
    return 1;
  }
  // Reached when the text fits. The caller's value is lowered to the capacity and is not set to
  // the number of characters stored.
  if (length && *length > r->length) *length = r->length;
  CopyIn(r, t);
  return 0;
}

// Frees the table and puts it back into the state before the first build. A later lookup builds it
// afresh from the fixed rows, so texts put into slots before are gone. Records obtained from
// Lookup must no longer be used after this.
extern "C" int FsaFreeStringResources(void) {
  std::lock_guard<std::mutex> lk(g_msg.buildMutex);
  // Makes repeated calls harmless, including the one the destructor of g_msgRelease makes after an
  // explicit release.
  if (!g_msg.tableInitialized) return 0;
  std::free(g_msg.MessageBuffer);
  std::free(g_msg.RecordTable);
  // The pointers are cleared along with the memory, so that Lookup's null test holds if the next
  // build fails.
  g_msg.MessageBuffer = nullptr;
  g_msg.RecordTable = nullptr;
  g_msg.RecordPtr = nullptr;
  g_msg.RecordCount = 0;
  // Cleared while the mutex is still held and after the pointers and the count. The release order
  // pairs with the acquire load in EnsureTable: a thread that reads this 0 goes on to take the
  // mutex and rebuild.
  __atomic_store_n(&g_msg.tableInitialized, 0, __ATOMIC_RELEASE);
  return 0;
}

namespace {
// The table lives on the heap once a text was asked for (an ioctl failure
// formats one): a library unloaded with it built gives it back.
struct MessageTableRelease {
  // Runs when static objects are destroyed. g_msgRelease is defined after g_msg in the same source
  // and is therefore destroyed before it, so the mutex that FsaFreeStringResources locks still
  // exists. Moving this object above g_msg would break that.
  ~MessageTableRelease() { FsaFreeStringResources(); }
} g_msgRelease;
}  // namespace

// Formats the template row tmpl with the arguments and stores the outcome in the row slot, where
// callers read it by id. With template 1184, slot 1185, the number 13 and "Permission denied", the
// slot reads "Failed to open adapter lock file,  13=Permission denied." The arguments must match
// the template's conversions in type and order, since the compiler cannot check them against a
// text fetched at run time. The result is 0 in all cases, so it does not tell whether the slot was
// filled.
int faux_FmtString(uint32_t tmpl, uint32_t slot, ...) {
  char templ[320];
  char current[320];
  // Serves as the room on the way in and is overwritten with the size needed, which is why it is
  // set again before the second call.
  uint32_t len = sizeof templ;
  // An unknown id, or a row needing more than 320 units such as 8031 with its 367, ends the call
  // here and leaves the slot as it was.
  if (FsaGetStringA(templ, &len, tmpl) != 0) return 0;
  len = sizeof current;
  // Confirms that the slot exists before anything is formatted and leaves its capacity plus one in
  // len, for example 70 for slot 1185.
  if (FsaGetStringA(current, &len, slot) != 0) return 0;
  // The templates bound their strings by precision and their numbers are
  // errno values: 512 bytes hold any of them fully formatted.
  char formatted[512];
  // The variable arguments start after slot, so slot has to remain the last named parameter.
  va_list ap;
  va_start(ap, slot);
  // A width such as %3d is a minimum: 2 is padded with two blanks, while 1234 takes four places.
  // The precision in %.30s is a maximum and cuts longer strings.
  std::vsnprintf(formatted, sizeof formatted, templ, ap);
  va_end(ap);
  // Texts longer than the slot are cut at its capacity. In slot 1185, a four-digit number together
  // with a full 30-character string makes 70 characters, so the final full stop is dropped.
  FsaPutStringA(formatted, &len, slot);
  return 0;
}

// Copies the wording of a status code and returns 1 if the code is within 1 to 610. Any other code
// gives 0 and the fallback text. The function is not told the buffer's size, so the caller must
// provide room for the longest wording, which is just under 250 characters, plus the terminator. A
// null text is accepted and leaves just the range check.
extern "C" int FsaGetErrorTextA(FSA_STATUS code, char* text) {
  const StatusTable& t = Statuses();
  // Tells whether the code is in range, not whether it has a wording of its own. Code 52 returns 1
  // although its text is the fallback, and 611, the end mark, counts as out of range.
  int found = code >= 1 && code <= 610;
  const char* src = found ? t.text[code] : t.text[0];
  // The extra byte carries the terminator along.
  if (text) std::memcpy(text, src, std::strlen(src) + 1);
  return found;
}

// Wide form of FsaGetErrorTextA with the same result. It fetches the narrow text into a local
// buffer and converts it, so both forms share one table and one range check.
extern "C" int FsaGetErrorTextW(FSA_STATUS code, wchar_t* text) {
  FsaApiEntryExit log("FsaGetErrorTextW");
  // Has to hold the longest status text with its terminator, because the narrow function copies
  // without a limit. Status 2 is the longest at present with just under 250 characters; a longer
  // wording in kStatusRows may require a larger buffer here.
  char narrow[300];
  int r = FsaGetErrorTextA(code, narrow);
  // The count includes the terminator, so the wide text is terminated too. The caller's buffer
  // needs as many wchar_t units as the narrow text has bytes, terminator included.
  if (text) std::mbstowcs(text, narrow, std::strlen(narrow) + 1);
  return r;
}
