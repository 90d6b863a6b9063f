// mirror.h
//    The mirror functions of the backup core: a server's journals copied to
//    a second place, either by a local command per journal or incrementally
//    to the receiver (jrnreceive) on a mirror host through the remote-shell
//    service.
//
// The remote road, one connection per journal, after the remote-shell
// service's own start-up exchange (rshell.h):
//
//   sender -> service    the receiver's command line, every text single-quoted:
//       jrnreceive !e/etc/vel.env -b -s 'SERVER' -f 'NAME' -o OFFSET -l LENGTH -c CLOSED
//                  [-n 'NEXT']
//                        OFFSET   where the bytes go in the mirror's copy;
//                        LENGTH   how many bytes follow (the journal's size
//                                 when it was examined, less OFFSET);
//                        CLOSED   the journal's closed flag, and NEXT its next
//                                 journal name when that is not empty (both
//                                 from its header);
//   sender -> receiver   exactly LENGTH bytes of the journal from OFFSET on,
//                        then the end of the sending side;
//   receiver -> sender   "OK <size>\n", decimal: the size of the mirror's copy
//                        after it wrote the bytes, cut a longer copy to
//                        OFFSET + LENGTH and completed the header, each step
//                        synced to disk; or, when anything failed (fewer or
//                        more bytes than LENGTH among them), its error
//                        reports and no "OK" line.
//
// The sender keeps a mirror position across passes - the journal that was
// current at the last pass, how far it was sent and which file it was - so a
// growing current journal goes out in increments and, once closed, only its
// rest is sent.  A journal of that name that is another file now (a server
// restored from a backup writes its own bytes after the backup's point) goes
// whole: an increment would leave the old file's bytes before it.
// A journal counts as mirrored only when the answer is "OK" with the size
// of the journal as sent: the mirror's copy then is as long as the journal,
// and every byte of it was sent from the journal and confirmed, in this
// transfer or in earlier ones.  Anything else is a failure, and the caller
// releases nothing.
#pragma once

#include <string>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "programs/backup/stringlist.h"

namespace kv {

// The default local mirror command of jrnreplicate.
inline constexpr const char *DEFAULT_MIRROR_COMMAND = "cp %s /tmp";

// Time-outs of the remote road, in seconds: connecting and the service's
// first answer; every later send; the receiver's answer after the last
// byte (it syncs the journal to disk first).
inline constexpr int MIRROR_CONNECT_SECONDS = 30;
inline constexpr int MIRROR_SEND_SECONDS = 60;
inline constexpr int MIRROR_ANSWER_SECONDS = 300;
// The receiver's wait for the next bytes: a sender silent that long has
// given up (it sends without pauses, and waits for the answer no longer),
// or its host died and left the connection open.
inline constexpr int MIRROR_SILENCE_SECONDS = MIRROR_ANSWER_SECONDS;

// Why a local command template cannot be used, or the null String when it
// can: it must hold exactly one "%s" (the journal's name), and "%%" (one
// "%") is the only other conversion.
String mirrorTemplateError(const String &command);
// The template with "%%" as "%" and "%s" as the name, quoted for the place
// the template puts it (cmdtemplate.h); null when the template is unusable,
// the name stands where it cannot be put safely, or the result holds more
// than 4095 characters.
String mirrorCommand(const String &command, const String &name);

// The receiver's command line for one transfer of length bytes from offset:
// every text single-quoted.
String receiverCommand(const String &server, const String &baseName, int32 offset, int32 length,
                       int32 closed, const String &next);

// Which file a journal name stood for: its device and inode and, where the
// file system keeps it, when the file was made (a removed journal's inode is
// often given to the next file made in the directory).
struct JournalIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool hasBirth = false;
    time_t bornSeconds = 0;
    uint32 bornNanoseconds = 0;

    bool operator==(const JournalIdentity &) const = default;
};

// What the mirror position knows of the journal it sent: the file, and its
// last bytes sent (up to 4 KiB before the offset, none of the header) - the
// same file cut and written anew (cp, tar --overwrite) holds others there.
struct SentJournal {
    JournalIdentity file;
    std::string lastBytes;
};

// Sends the journal file from offset to its current end to the receiver on
// host (writing into the journal directory of server there) and returns the
// journal's size, or -1 when the transfer failed or the receiver's copy is
// not of that size (reported as a warning).
// A current journal that has not grown since offset is not sent (and its
// size is returned).  sent, when given and its file known, is what offset
// was counted in: another file of that name, or one whose bytes before
// offset are not those sent, goes whole.  It is set to the file examined
// (unknown when it could not be examined) and the bytes sent of it.
int32 copy(const String &host, const String &server, const String &file, int32 offset,
           SentJournal *sent = nullptr);

// Hands every closed journal and then the current one (null: none) to the
// local command template (host null) or to copy.  lastFile, lastOffset and
// lastSent are the mirror position, updated here; after a failed remote
// copy the position is forgotten, so the next pass sends that journal whole.
// True when every journal was handled; the first failure is reported as a
// warning and ends the pass.
bool mirror(StringList &closed, const String &current, const String &command, const String &host,
            const String &server, String &lastFile, int32 &lastOffset, SentJournal &lastSent);

}  // namespace kv
