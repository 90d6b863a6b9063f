// kvctype.cpp
//    Binary search of the suite's sorted tables.
#include "kfound/basic/kvctype.h"

namespace kv {

int32 locate(const void *key, const void *array, int32 n, std::size_t size,
             int (*cmp)(const void *, const void *))
{
    const auto *base = static_cast<const unsigned char *>(array);
    return locateWith(n, [&](int32 i) { return cmp(key, base + static_cast<std::size_t>(i) * size); });
}

}  // namespace kv
