// params_velserver_test.cpp
//    The parameter block against a running stand-in server: the values of
//    its description file come back, a write is stored and read again, and
//    a write the server refuses leaves its values as they were.
#include <gtest/gtest.h>

#include <string>

#include "programs/parampanel/serverparams.h"
#include "testsupport/velserver.h"
#include "velmoria/dbconn/dbconnection.h"
#include "velmoria/tests/ipc_testenv.h"

namespace kv {
namespace {

using testing::EnvSet;
using testing::ServerProcess;
using testing::ServerSetup;

// Each test gets its own server started from setup(); members are built in declaration order, so
// the server exists before VELMORIA is set to its directory and SERVERS to "alpha".
class ParamsServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::startFrameOnce("ipctest"); }

    static ServerSetup setup()
    {
        ServerSetup s;
        // Tab-separated key/value lines added to the server's description; the values read back
        // below come from here, while those not listed here, such as 1000 locks, are the server's
        // own.
        s.extraKeys = "Schemas\ta:/x,bb:/y\n"
                      "CkpointFreq\t120\n"
                      "CkpointLowBound\t30\n"
                      "CkpointUpBound\t600\n"
                      "Mirroring\t1\n"
                      "RunLogFile\t/var/log/alpha.log\n"
                      "MatureTime\t1800\n"
                      "DiskConfiguration\tdisks.cfg\n";
        return s;
    }

    // The log lines of set-parameters requests.
    std::vector<std::string> setParamsLines() const
    {
        std::vector<std::string> r;
        // Operation 33 is set-parameters, so only write() requests are kept.
        for (const std::string &l : server.logLines())
            if (l.find("\"op\":33,") != std::string::npos)
                r.push_back(l);
        return r;
    }

    ServerProcess server{setup()};
    EnvSet velmoria{"VELMORIA", server.dir().c_str()};
    EnvSet servers{"SERVERS", "alpha"};
};

TEST_F(ParamsServer, ReadWriteAndRefusal)
{
    ASSERT_TRUE(server.ready());
    DbConnection *c = DbConnection::findServer(String(), true, 3);
    ASSERT_NE(c, nullptr);

    ServerParams p;
    p.read(*c);
    // Entry 1 carries the server's id, which the panel never interprets.
    EXPECT_EQ(p.num(PRM_SERVERID), server.id());
    EXPECT_EQ(p.text(PRM_SCHEMAS), "a:/x,bb:/y");
    EXPECT_EQ(p.num(PRM_CKPFREQ), 120);
    EXPECT_EQ(p.num(PRM_CKPLOWBOUND), 30);
    EXPECT_EQ(p.num(PRM_CKPUPBOUND), 600);
    EXPECT_EQ(p.num(PRM_LOCKS), 1000);
    EXPECT_EQ(p.text(PRM_JOURNALDIR), String((server.dir() + "/alpha/journal").c_str()));
    EXPECT_TRUE(p.flag(PRM_BACKUP));
    EXPECT_TRUE(p.flag(PRM_MIRRORING));
    EXPECT_EQ(p.text(PRM_LOGFILE), "/var/log/alpha.log");
    EXPECT_EQ(p.num(PRM_MATURETIME), 1800);
    EXPECT_EQ(p.text(PRM_DISKCONFIG), "disks.cfg");
    // An object repository would send the client through the remote service.
    EXPECT_TRUE(p.text(PRM_OBJREPOSIT).isNull());

    {
        SCOPED_TRACE("a write is stored and shows in the next read");
        p.setNum(PRM_CKPFREQ, 200);
        p.setFlag(PRM_VERSIONS, true);
        // A reply value of 0 means the server stored the block.
        EXPECT_EQ(p.write(*c), 0);
        ServerParams again;
        again.read(*c);
        EXPECT_EQ(again.num(PRM_CKPFREQ), 200);
        EXPECT_TRUE(again.flag(PRM_VERSIONS));
        EXPECT_EQ(again.text(PRM_DISKCONFIG), "disks.cfg");
        const auto lines = setParamsLines();
        // One set-parameters request so far, so this line belongs to the write above.
        ASSERT_EQ(lines.size(), 1u);
        // The arguments start at entry 3 in block order: the new frequency 200, the bounds 30 and
        // 600, then locks, per-client locks, unify bound and notifies.
        EXPECT_NE(lines[0].find("\"args\":[200,30,600,1000,100,50,64,"), std::string::npos)
            << lines[0];
        // Flags 17 to 20 as 0 or 1 (versions now on), the log file, entries 22, 23, 25 and 26, and
        // entry 28's null text; entries 24 and 27 are skipped.
        EXPECT_NE(lines[0].find(",1,0,1,1,\"/var/log/alpha.log\",600,10,1800,16,null]"),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find("\"reply\":0"), std::string::npos) << lines[0];
    }
    {
        SCOPED_TRACE("bounds out of order are refused and nothing changes");
        p.setNum(PRM_CKPFREQ, 250);
        // A lower bound of 700 above the upper bound of 600 makes the whole block refused, the new
        // frequency of 250 included.
        p.setNum(PRM_CKPLOWBOUND, 700);
        EXPECT_EQ(p.write(*c), -1);
        ServerParams again;
        again.read(*c);
        EXPECT_EQ(again.num(PRM_CKPFREQ), 200);
        EXPECT_EQ(again.num(PRM_CKPLOWBOUND), 30);
    }
    DbConnection::dispose(c);
}

}  // namespace
}  // namespace kv
