// finders.cpp
//    From a server name to a connected DbConnection: the SERVERS check, the
//    description file, the object-repository redirect, reuse of a listed
//    connection, the login, and the fatal reports of a failed connection.
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"
#include "kfound/expr/format.h"
#include "kfound/misc/environ.h"
#include "kfound/misc/osquery.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "velmoria/dbconn/configfile.h"
#include "velmoria/dbconn/dbconnection.h"
#include "velmoria/dbconn/ipcconnection.h"
#include "velmoria/dbconn/loginaction.h"
#include "velmoria/dbconn/remoteconnection.h"
#include "velmoria/except/exception.h"

namespace kv {

namespace {

// A server with an object repository is reached through its remote
// description, except from inside a user server.
bool needsRemote(const DbConfigFile &d)
{
    return !d.objectRepository().isNull() && !procUserServer();
}

// Split "a\tb\t..." into its fields.
std::vector<String> tabFields(const String &text)
{
    std::vector<String> out;
    if (text.isNull() || text.isHigh())
        return out;
    std::string s(toCharPtr(text), static_cast<size_t>(text.length()));
    size_t from = 0;
    for (;;) {
        size_t tab = s.find('\t', from);
        std::string f = s.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
        out.push_back(f.empty() ? String() : String(f.c_str(), static_cast<int32>(f.size())));
        if (tab == std::string::npos)
            break;
        from = tab + 1;
    }
    return out;
}

// The server a name stands for: itself, or the first one of SERVERS.
String serverMeant(const String &name)
{
    if (!name.isNull())
        return name;
    std::vector<String> listed = tabFields(DbConfigFile::accessiblesServers());
    return listed.empty() ? String() : listed.front();
}

// No description of the server could be read: says why, naming the
// variable, or the file and the system's reason.  The files are opened
// again here only to learn that reason.
[[noreturn]] void noDescription(const String &server)
{
    const char *root = readEnvVar("VELMORIA");
    if (root == nullptr || *root == '\0')
        error(libMsg("NOVELMORIA"), server, server);
    const String sv = ConfigFile::descriptionPath(server, 'i');
    const String rsv = ConfigFile::descriptionPath(server, 'r');
    for (const String &path : {sv, rsv}) {
        const int fd = ::open(toCharPtr(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        int e = errno;
        if (fd >= 0) {
            struct stat st {};
            e = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : 0;
            ::close(fd);
        }
        if (fd >= 0 ? e != 0 : e != ENOENT)
            fatalError(withOsReason(doFormat(libMsg("CANTREADDESCR"), server, path), e));
    }
    error(libMsg("NODESCRIPTION"), server, sv, rsv);
    std::abort();  // not reached: the report above is fatal
}

}  // namespace

DbConnection *DbConnection::findServer(const String &name, bool connect, int32 mode)
{
    DbConfigFile d;
    if (!d.findServer(name, (mode & abortOnInit) != 0, 0)) {
        // The programs would only say that no connection came about; the
        // reason is known here.
        if ((mode & abortOnInit) != 0)
            noDescription(serverMeant(name));
        return nullptr;
    }
    if (needsRemote(d)) {
        String server = d.getServerName();
        if (!d.findServer(name, true, 'r')) {
            if ((mode & abortOnInit) != 0)
                error(libMsg("CANTCONNECT_RSV"), server);
            return nullptr;
        }
    }
    return find(d, connect, false, mode, String(), nullptr);
}

DbConnection *DbConnection::createSecConn(const String &name)
{
    DbConfigFile d;
    if (!d.findServer(name, true, 0))
        return nullptr;
    return find(d, true, true, abortOnInit | abortOnComm, String(), nullptr);
}

DbConnection *DbConnection::find(const DbConfigFile &d, bool connect, bool secConnection,
                                 int32 mode, const String &service,
                                 StringRefStringRefBaseAction *loginCallback)
{
    const char type = d.getType();
    const String host = d.getHost();
    const String name = d.getServerName();
    const int32 id = d.getServerId();
    for (DbConnection *c = head(); c != nullptr; c = c->next()) {
        if (c->connExists(type, host, id, name)) {
            c->attach();
            return c;
        }
    }
    DbConnection *c = nullptr;
    if (type == 'i') {
        c = new IpcConnection(d, mode);
    } else {
        KV_ASSERT(type == 'r');
        c = new RemoteConnection(d, mode, service, loginCallback);
    }
    if (c != nullptr && c->status() != -1 && connect)
        c->connect(secConnection);
    if (c != nullptr && c->status() == -1) {
        delete c;
        c = nullptr;
    }
    if (c == nullptr && (mode & abortOnInit) != 0) {
        // A failure with no server error recorded says only that no
        // connection came about; a refused login says why.  Other recorded
        // errors have been reported by whoever recorded them.
        Exception *last = Exception::last();
        int32 code = last != nullptr ? last->code() : 0;
        if (code == 0)
            error(libMsg("SVCANTCONNECT"), name);
        if (code == InvalidLogin::CODE_)
            last->raise();
    }
    return c;
}

DbConnection *DbConnection::findSchema(const String &schema, bool connect, int32 mode)
{
    int32 slash = schema.isNull() ? -1 : schema.index('/');
    if (slash >= 0) {
        String server = String(schema, slash);
        DbConnection *c = findServer(server, true, abortOnInit | abortOnComm);
        if (c == nullptr && (mode & abortOnInit) != 0)
            KV_ABNORMAL();
        return c;
    }
    DbConfigFile d;
    if (!d.find(schema, 0)) {
        if ((mode & abortOnInit) != 0)
            error(libMsg("CANTCONNECT"));
        return nullptr;
    }
    if (needsRemote(d)) {
        String server = d.getServerName();
        if (!d.find(schema, 'r')) {
            if ((mode & abortOnInit) != 0)
                error(libMsg("CANTCONNECT_RSV"), server);
            return nullptr;
        }
    }
    return find(d, connect, false, mode, d.isNameSpace() ? schema : String(), nullptr);
}

DbConnection *DbConnection::findIpc(int32 serverId, const String &serverName, bool connect,
                                    bool secConnection, int32 mode)
{
    for (DbConnection *c = head(); c != nullptr; c = c->next()) {
        if (c->connExists('i', String(), serverId, serverName)) {
            c->attach();
            return c;
        }
    }
    KV_ASSERT(!secConnection);
    IpcConnection *c = new IpcConnection(serverId, serverName, mode);
    if (c->status() != -1 && connect)
        c->connect(false);
    if (c->status() == -1) {
        delete c;
        if ((mode & abortOnInit) != 0)
            error(libMsg("SVCANTCONNECT"), serverName);
        return nullptr;
    }
    return c;
}

String DbConnection::accessiblesServers() { return DbConfigFile::accessiblesServers(); }

String DbConnection::accessiblesSchemas(const String &servers)
{
    String result;
    for (const String &server : tabFields(servers.isNull() ? accessiblesServers() : servers)) {
        DbConnection *c = findServer(server, true, 0);
        if (c == nullptr)
            continue;
        (*c)(DBM_SERVERINFO) << static_cast<int32>(1);
        String list;
        if (c->value() != 0) {
            *c >> list;
            if (!list.isNull()) {
                if (!result.isNull())
                    result += "\t";
                result += list;
            }
        }
        dispose(c);
    }
    return result;
}

bool DbConnection::stopServer(const String &name)
{
    DbConnection *c = findServer(name, false, abortOnComm);
    if (c == nullptr)
        return false;
    bool r = c->stopSv();
    // Never logged in: the server knows no client to disconnect.
    if (c->detach() == 0)
        delete c;
    return r;
}

}  // namespace kv
