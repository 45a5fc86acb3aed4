// The baseline of the cost benchmark: a provider that answers the same requests as the example
// provider (three fans, the same four keys, the same properties) from constant texts, with no
// call of libtarviksmash. The difference in request time between the two is the library's share.

#include <cmpi/CmpiBooleanData.h>
#include <cmpi/CmpiInstanceMI.h>

namespace {

const char* const className = "Tarvik_NullFan";
const char* const deviceIds[] = {"29.1", "29.2", "30.1"};
const char* const elementNames[] = {"Fan 1", "Fan 2", "Cooling unit 1"};

CmpiObjectPath makePath(const CmpiObjectPath& request, int index) {
    CmpiObjectPath path(request.getNameSpace(), className);
    path.setKey("SystemCreationClassName", CmpiData("Tarvik_ComputerSystem"));
    path.setKey("SystemName", CmpiData("Fix_Me #10"));
    path.setKey("CreationClassName", CmpiData(className));
    path.setKey("DeviceID", CmpiData(deviceIds[index]));
    return path;
}

}  // namespace

class TarvikNullProvider : public CmpiInstanceMI {
  public:
    TarvikNullProvider(const CmpiBroker& mbp, const CmpiContext& ctx)
        : CmpiBaseMI(mbp, ctx), CmpiInstanceMI(mbp, ctx) {}

    CmpiStatus enumInstanceNames(const CmpiContext& /*ctx*/, CmpiResult& rslt,
                                 const CmpiObjectPath& cop) override {
        for (int i = 0; i < 3; ++i) {
            rslt.returnData(makePath(cop, i));
        }
        rslt.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }

    CmpiStatus enumInstances(const CmpiContext& /*ctx*/, CmpiResult& rslt,
                             const CmpiObjectPath& cop, const char** /*properties*/) override {
        for (int i = 0; i < 3; ++i) {
            const CmpiObjectPath path = makePath(cop, i);
            CmpiInstance inst(path);
            inst.setProperty("SystemCreationClassName", path.getKey("SystemCreationClassName"));
            inst.setProperty("SystemName", path.getKey("SystemName"));
            inst.setProperty("CreationClassName", path.getKey("CreationClassName"));
            inst.setProperty("DeviceID", path.getKey("DeviceID"));
            inst.setProperty("ElementName", CmpiData(elementNames[i]));
            inst.setProperty("IpmiAvailable", CmpiBooleanData(0));
            inst.setProperty("IpmiUnavailableReason",
                             CmpiData("No IPMI nodes were found on this system"));
            rslt.returnData(inst);
        }
        rslt.returnDone();
        return CmpiStatus(CMPI_RC_OK);
    }
};

CMProviderBase(TarvikNullProvider);
CMInstanceMIFactory(TarvikNullProvider, TarvikNullProvider);
