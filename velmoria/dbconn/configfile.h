// configfile.h
//    Server descriptions: the list of usable servers in SERVERS and the
//    description files $VELMORIA/servers/NAME.sv (a server on this host) and
//    NAME.rsv (a server reached through the remote service).
//
// A description file is text, one key per line: the key, one or more tabs,
// the value.  Keys are compared without regard to case; empty lines, lines
// of white space and lines beginning with "#" carry nothing.  Only five keys
// mean something to the client (serverid, host, schemas, namespaces,
// objectrepository); every other line belongs to the server and is kept as
// it stands, so that store() never loses it.
//
// Invariants of a loaded description (fileName not null):
//    nschs   = the number of comma entries of schemas (0 when schemas is null)
//    type    = 'i' for a .sv file, 'r' for a .rsv file
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

// The SERVERS entries, in order; an empty field ends the list.
std::vector<String> serversList();

class ConfigFile {
public:
    // The number of a known key (its place in the sorted key table), -1 for
    // a key the table does not hold.
    using Token = int32;

    ConfigFile() = default;
    ConfigFile(char type, const String &host);
    ConfigFile(const ConfigFile &) = default;
    ConfigFile &operator=(const ConfigFile &) = default;
    virtual ~ConfigFile() = default;

    void clear();

    // Reads NAME.sv (type 'i'), NAME.rsv (type 'r'), or with type 0 the
    // first of the two that can be read.  False (file name null) on failure.
    bool read(const String &name, char type);
    // Parses one file; false when it cannot be opened.
    bool readFile(const String &path);

    String getServerName() const;
    int32 getServerId() const noexcept { return serverId; }
    char getType() const noexcept { return type; }
    const String &getHost() const noexcept { return host; }
    int32 getNSchs() const noexcept { return nschs; }
    const String &getSchemas() const noexcept { return schemas; }
    // The name part (before ":") of the i-th schema entry; null when none.
    String getSchName(int32 i) const;
    bool findSchema(const String &name) const;
    bool isNameSpace() const noexcept { return nameSpace; }
    const String &objectRepository() const noexcept { return objRepository; }
    const String &getFileName() const noexcept { return fileName; }
    bool isModified() const noexcept { return modified; }
    explicit operator bool() const noexcept { return !fileName.isNull(); }
    bool operator!() const noexcept { return fileName.isNull(); }

    // Whether the kept object repository equals the argument; stores nothing.
    bool setObjectRepository(const String &repository) const;

    // Rewrites a loaded, modified description (through a temporary file in
    // the same directory and a rename, so a reader never sees half a file;
    // the file keeps its mode and, where the writer may, its owner; through a
    // symbolic link the file it points to is rewritten).  False, with the
    // old file unchanged and the description still modified, when it could
    // not be written or a line it writes would be longer than a reader
    // takes (2047 characters); true also when there was nothing to write.
    bool store();
    // Removes every schema entry of that name; false when none was removed.
    bool delSchema(const String &name);

    // The full path of a description file.
    static String descriptionPath(const String &name, char type);

protected:
    // Keys the client does not use; nothing in the base.
    virtual void resolveOthers(Token token, const String &key, const String &value, int32 line);
    // Writes the lines store() does not write itself: the base writes the
    // kept lines unchanged.
    virtual void storeOthers(std::FILE *f);

    String fileName;
    int32 serverId = 0;
    char type = 0;
    String host;
    int32 nschs = 0;
    String schemas;
    bool modified = false;
    bool nameSpace = false;
    String objRepository;
    // Lines of the file that store() does not write itself, as read.
    std::vector<std::string> others;

private:
    void parseLine(const std::string &line, int32 lineNo);
    void addSchemaList(const String &value, bool asNameSpace);

    int32 schemaLine_ = 0;  // line of the Schemas or NameSpaces key read, 0 none
};

class DbConfigFile : public ConfigFile {
public:
    using ConfigFile::ConfigFile;
    ~DbConfigFile() override = default;

    bool getServer(const String &name) { return read(name, 'i'); }
    // With checkList the name must be listed in SERVERS; a null name then
    // takes the first entry.  Both failures are fatal.
    bool findServer(const String &name, bool checkList, char type);
    // The first listed server whose description of the type lists the schema.
    bool find(const String &schema, char type);
    static String accessiblesServers();
    // Add or remove a schema entry and rewrite the description: false when
    // the rewrite failed (store()), or for delSchema when no entry was
    // removed.
    bool addSchema(const String &name);
    bool delSchema(const String &name);
};

}  // namespace kv
