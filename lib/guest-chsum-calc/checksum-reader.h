// ReadCheckSums: reads a guest checksum file (JSON, format version 3.x) that a
// checksum calculator wrote for the files of one virtual machine's guest, checks
// every entry, and adds the entries to the caller's map by disk id and partition
// offset. Returns the name of the virtual machine the file describes. Keeps no
// state; any thread. Failures throw: CObError (open failure with errno, version,
// producer error, algorithm, checksum), or the Boost property-tree and date-time
// readers' own exceptions for bad JSON, missing keys, bad numbers and bad times.
// Entries added before a failure stay in the map; the caller discards it.
#pragma once

#include <string>

#include "rarod/records-agents.h"

std::wstring ReadCheckSums(const std::wstring& path, rarod::guest_checksums_t& checksums);
