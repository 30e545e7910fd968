// SPDX-License-Identifier: MIT
/* Linked into the program in place of two image formats of The Sleuth Kit's
 * static archive that no drive reads (AFF and EWF).  The archive's image
 * opener names both; left to the archive they bring their own libraries
 * and with them 33 shared libraries (HTTP, TLS, Kerberos, LDAP), whose
 * loading was most of every start.  Drives open their images as raw disks
 * or as the virtual disks their own libraries read, so these are never
 * asked; asked anyway, they refuse as the library does an unknown type.
 * Built only when the build links the archive (OSTREL_TSK_ARCHIVE). */
#include <tsk/libtsk.h>

namespace {

TSK_IMG_INFO* not_built_in() {
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_IMG_UNSUPTYPE);
    tsk_error_set_errstr("image format not built into this program");
    return nullptr;
}

}  // namespace

extern "C" TSK_IMG_INFO* aff_open(const TSK_TCHAR* const[], unsigned int) {
    return not_built_in();
}

extern "C" TSK_IMG_INFO* ewf_open(int, const TSK_TCHAR* const[], unsigned int) {
    return not_built_in();
}
