// SPDX-License-Identifier: MIT
/* Scratch objects kept between calls, so that a hot path (a scan resolves
 * one pattern per directory) allocates nothing per call.  A nested call, a
 * service used from inside the critical-error handler while the outer call
 * still holds the kept object, gets a fresh object of its own. */
#pragma once

template <class T>
struct KeptScratch {
    T kept;
    bool busy = false;
};

template <class T>
class ScratchLease {
public:
    explicit ScratchLease(KeptScratch<T>& home) : home_(home), owner_(!home.busy) { home_.busy = true; }
    ~ScratchLease() {
        if (owner_) home_.busy = false;
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    T& get() { return owner_ ? home_.kept : own_; }

private:
    KeptScratch<T>& home_;
    bool owner_;
    T own_;
};
