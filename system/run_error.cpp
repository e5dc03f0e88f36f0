// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed texts that end a run, chosen from what the system reported.
#include "system/run_error.hpp"

#include <cerrno>

namespace velmora::system {

std::string error_message(int error, FileOperation operation) {
    switch (error) {
    case ENOENT:
        return operation == FileOperation::open_read ? "File not found" : "Path not found";
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return "Path not found";
    case EISDIR:
    case EACCES:
    case EPERM:
    case ETXTBSY:
    case EEXIST:
    // On a read-only mount every file is a read-only file; "Permission denied"
    // would send the operator to the file's modes, which are not the matter.
    case EROFS:
        return "Path/File access error";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "Disk full";
    case EMFILE:
    case ENFILE:
        return "Too many files";
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
        return "Disk not ready";
    case EBADMSG:
#ifdef EUCLEAN
    case EUCLEAN:
#endif
        return "Disk-media error";
    default:
        return "Device I/O error";
    }
}

void fail(int error, FileOperation operation, const std::string& location) {
    throw RunError(error_message(error, operation), location);
}

} // namespace velmora::system
