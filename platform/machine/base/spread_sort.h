// SPDX-License-Identifier: MIT
/* Sorting a large vector on the worker pool: parts sorted at once, then
 * merged pairwise.  Only for items that no two compare equal (8.3 names of
 * one directory, host names), so the order is the one std::sort gives. */
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/machine/base/worker_pool.h"

/* Below this many items one thread sorts faster than a hand-off. */
constexpr size_t spread_sort_from = 4096;

template <class T, class Less>
void spread_sort(std::vector<T>* items, Less less, std::vector<T>* spare) {
    size_t n = items->size();
    if (n < spread_sort_from || !worker_pool_may_spread()) {
        std::sort(items->begin(), items->end(), less);
        return;
    }
    auto at = [](std::vector<T>* v, size_t i) { return v->begin() + static_cast<std::ptrdiff_t>(i); };
    size_t parts = std::min<size_t>(static_cast<size_t>(worker_pool_size()), 16);
    size_t width = (n + parts - 1) / parts;
    worker_pool_for(parts, 1, [&](size_t first, size_t last) {
        for (size_t p = first; p < last; ++p)
            std::sort(at(items, std::min(n, p * width)), at(items, std::min(n, (p + 1) * width)), less);
    });
    spare->resize(n);
    for (; width < n; width *= 2) {
        size_t pairs = (n + 2 * width - 1) / (2 * width);
        worker_pool_for(pairs, 1, [&](size_t first, size_t last) {
            for (size_t p = first; p < last; ++p) {
                size_t low = p * 2 * width, mid = std::min(n, low + width), high = std::min(n, low + 2 * width);
                std::merge(at(items, low), at(items, mid), at(items, mid), at(items, high), at(spare, low), less);
            }
        });
        items->swap(*spare);
    }
}
