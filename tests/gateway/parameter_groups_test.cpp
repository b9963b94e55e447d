// The R21 parameter groups of a request, which record updates and orders
// write: groups and their field descriptions as the parameters name them,
// and one pass over the request however many groups and descriptions it
// holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/ini_file.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/request_fields.h"
#include "gateway/core/request_state.h"
#include "gateway/records/field_descriptions.h"
#include "gateway/records/record_updates.h"
#include "test_support.h"

namespace gw = tolma::gateway;

namespace {

struct TGroupsRequest {
    tolma::TMemIni Web;
    gw::TResponse Response;
    std::vector<std::string> Trace;
    gw::TRequestState State{Web, Response, Trace};

    // The request's parameters, and server [WEB] lines.
    TGroupsRequest(const std::vector<std::string>& params, const std::vector<std::string>& site = {}) {
        std::vector<std::string> lines = {"[Form Literal]"};
        lines.insert(lines.end(), params.begin(), params.end());
        gw::LoadGatewayIni(Web, lines);
        std::vector<std::string> server = {"[WEB]"};
        server.insert(server.end(), site.begin(), site.end());
        gw::LoadGatewayIni(State.Server, server);
    }
};

// The groups as one line each: "prefix mfn/mode/actualize: tag(occurrence)=text; ...".
std::vector<std::string> Shown(const std::vector<gw::TParameterGroup>& groups) {
    std::vector<std::string> shown;
    for (const gw::TParameterGroup& group : groups) {
        std::string line = group.Prefix + " " + std::to_string(group.Mfn) + "/" + std::to_string(group.Mode) + "/" +
                           (group.Actualize ? "1" : "0") + ":";
        for (const gw::TFieldDescription& field : group.Fields)
            line += " " + std::to_string(field.Tag) + "(" + std::to_string(field.Occurrence) + ")=" + field.Text + ";";
        shown.push_back(line);
    }
    return shown;
}

}  // namespace

TEST(ParameterGroups, GroupsAndDescriptionsAsTheParametersNameThem) {
    struct Case {
        const char* what;
        std::vector<std::string> params, site;
        std::vector<std::string> groups;
    };
    const Case cases[] = {
        {"settings and their defaults",
         {"1R21MFN=7", "1R21UPD=3", "1R21IFP=1", "1R21NUM1=200", "2R21NUM1=10"},
         {},
         {"1 7/3/1: 200(-1)=;", "2 -1/1/0: 10(-1)=;"}},
        {"parts in their numbers' order, values with a code after those without",
         {"R21NUM1=700", "R21VOL1_10=c", "R21SUB1_2=a", "R21VOL1_2=Smith", "R21VOL1_1=J.", "R21OCC1=2"},
         {},
         {" -1/1/0: 700(2)=J.c^aSmith;"}},
        {"groups in name order without regard to letter case, a prefix in two cases one group",
         {"bR21NUM1=2", "BR21VOL1_1=b", "AR21NUM1=1", "aR21VOL1_1=a", "bR21MFN=4"},
         {},
         {"A -1/1/0: 1(-1)=a;", "b 4/1/0: 2(-1)=b;"}},
        {"descriptions end at the first missing or zero tag",
         {"R21NUM1=5", "R21VOL1_1=x", "R21NUM2=0", "R21NUM3=6", "R21VOL3_1=y"},
         {},
         {" -1/1/0: 5(-1)=x;"}},
        {"numbers written otherwise name no part",
         {"R21NUM1=5", "R21VOL1_01=a", "R21VOL01_1=b", "R21VOL1_256=c", "R21VOL1_+2=d", "R21VOL1_3=e"},
         {},
         {" -1/1/0: 5(-1)=e;"}},
        {"a part missing from the request comes from [WEB], an empty one in the request stays empty",
         {"R21NUM1=5", "R21VOL1_1=a", "R21VOL1_3="},
         {"R21VOL1_2=b", "R21VOL1_3=c", "R21SUB1_4=z", "R21VOL1_4=d"},
         {" -1/1/0: 5(-1)=ab^zd;"}},
        {"markup and control characters blanked, text that is not UTF-8 dropped",
         {"R21NUM1=5", "R21VOL1_1=a<x y>\x01z", "R21NUM2=6", "R21VOL2_1=\xff"},
         {},
         {" -1/1/0: 5(-1)=a x y  z; 6(-1)=;"}},
    };
    for (const Case& c : cases) {
        TGroupsRequest request(c.params, c.site);
        EXPECT_EQ(Shown(gw::ReadParameterGroups(request.State)), c.groups) << c.what;
    }
}

// However many groups and descriptions a request holds, its groups are read
// in one pass: a hundred times the descriptions take about a hundred times
// as long (a few hundred with the memory's own costs), never the ten
// thousand times that looking up every part number of each description
// through every field would. The best of three rounds each.
TEST(ParameterGroups, ReadInOnePassHoweverManyDescriptions) {
    // One group of 100 descriptions, or ten of 1,000 each.
    const auto seconds = [](size_t all) {
        const int32_t groups = all >= 1000 ? 10 : 1;
        const int32_t descriptions = static_cast<int32_t>(all) / groups;
        std::vector<std::string> params = {"Z21MFN=1", "Z21CMT=comment"};
        for (int32_t g = 1; g <= groups; ++g)
            for (int32_t n = 1; n <= descriptions; ++n) {
                const std::string prefix = "G" + std::to_string(g);
                params.push_back(prefix + "R21NUM" + std::to_string(n) + "=" + std::to_string(n));
                params.push_back(prefix + "R21VOL" + std::to_string(n) + "_" + std::to_string(n % 255 + 1) + "=" +
                                 std::string(static_cast<size_t>(n % 7 + 1), 'v'));
            }
        TGroupsRequest request(params);
        const test_support::TCpuTimer timer;
        const std::vector<gw::TParameterGroup> read = gw::ReadParameterGroups(request.State);
        const double spent = timer.Seconds();
        EXPECT_EQ(read.size(), static_cast<size_t>(groups));
        EXPECT_EQ(read.back().Fields.size(), static_cast<size_t>(descriptions));
        EXPECT_EQ(gw::LongestDescribedField(read), 7u);
        return spent;
    };
    const auto [small, large] = test_support::LeastSecondsOfThree(seconds, 100, 10000);
    EXPECT_LT(large, 1000 * small) << "100 descriptions " << small << " s, 10,000 descriptions " << large << " s";
}
