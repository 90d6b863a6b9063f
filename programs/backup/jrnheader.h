// jrnheader.h
//    JournalHeader: the 80 bytes the database server writes at the start of
//    every journal file, and the processed-by bits of the consumers.
//
// Layout (every integer a signed 32-bit big-endian word, sign-extended on
// load):
//
//     offset  width  field
//          0      4  server word (never interpreted; written back unchanged)
//          4      4  owner id (the server that owns the journal)
//          8      4  closed flag (0: the current journal, being written)
//         12      4  processed-by mask (JRN_ARCHIVED, JRN_MIRRORED, ...)
//         16     64  next journal name, NUL-terminated, at most 63 characters
//
// The header is held as its bytes and every field is loaded and stored at
// its offset, so a header written back keeps every byte that was not set:
// nothing ever lays a struct over the file's bytes.
#pragma once

#include <array>
#include <cstddef>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

// Processed-by bits of the consumers of a closed journal.
inline constexpr int32 JRN_ARCHIVED = 1;
inline constexpr int32 JRN_MIRRORED = 2;

class JournalHeader {
public:
    static constexpr int32 SIZE = 80;
    static constexpr int32 SERVER_WORD_OFFSET = 0;
    static constexpr int32 OWNER_OFFSET = 4;
    static constexpr int32 CLOSED_OFFSET = 8;
    static constexpr int32 MASK_OFFSET = 12;
    static constexpr int32 NEXT_OFFSET = 16;
    static constexpr int32 NEXT_FIELD = 64;
    static constexpr int32 NEXT_MAX = NEXT_FIELD - 1;

    // All bytes 0: owner 0, current, no marks, no next name.
    JournalHeader() = default;
    // The first SIZE bytes of a journal file.
    explicit JournalHeader(const unsigned char (&bytes)[SIZE]);

    // The bytes to write back, and the buffer a read fills.
    unsigned char *data() { return b_.data(); }
    const unsigned char *data() const { return b_.data(); }

    int32 serverWord() const { return load(SERVER_WORD_OFFSET); }
    int32 owner() const { return load(OWNER_OFFSET); }
    int32 closedFlag() const { return load(CLOSED_OFFSET); }
    bool isClosed() const { return closedFlag() != 0; }
    int32 mask() const { return load(MASK_OFFSET); }
    // Up to the field's first NUL, never more than NEXT_MAX characters.
    String nextName() const;

    void setServerWord(int32 v) { store(SERVER_WORD_OFFSET, v); }
    void setOwner(int32 v) { store(OWNER_OFFSET, v); }
    void setClosedFlag(int32 v) { store(CLOSED_OFFSET, v); }
    void setMask(int32 v) { store(MASK_OFFSET, v); }
    // The name and its NUL, the rest of the field zeroed.  A name longer
    // than NEXT_MAX does not fit: false, and the field is left as it was.
    bool setNextName(const String &name);

private:
    int32 load(int32 offset) const;
    void store(int32 offset, int32 v);

    std::array<unsigned char, SIZE> b_{};
};

}  // namespace kv
