#include "base/desktop/desktop_environment.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// Records the calls the setters make, in order.
class RecordingEnvironment final : public DesktopEnvironment
{
public:
    RecordingEnvironment() : DesktopEnvironment(nullptr) {}

    void disableWallpaper() final { calls += "W"; }
    void disableFontSmoothing() final { calls += "F"; }
    void disableEffects() final { calls += "E"; }
    void revertAll() final { calls += "R"; }

    std::string calls;
};

TEST(DesktopEnvironmentTest, SettersRevertThenDisableWhatIsOff)
{
    struct Step
    {
        char setting;  // 'w' wallpaper, 'f' font smoothing, 'e' effects.
        bool enabled;
        const char* calls;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    } const cases[] = {
        {"enabling first changes nothing", {{'w', true, ""}, {'e', true, ""}, {'f', true, ""}}},
        {"disable wallpaper", {{'w', false, "RW"}}},
        {"disable then enable reverts", {{'w', false, "RW"}, {'w', true, "R"}}},
        {"all three off, applied in fixed order",
         {{'w', false, "RW"}, {'e', false, "RWE"}, {'f', false, "RWFE"}}},
        {"enabling one keeps the others off", {{'e', false, "RE"}, {'f', false, "RFE"}, {'e', true, "RF"}}},
    };

    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        RecordingEnvironment environment;
        for (const Step& step : test.steps)
        {
            environment.calls.clear();
            if (step.setting == 'w')
                environment.setWallpaper(step.enabled);
            else if (step.setting == 'f')
                environment.setFontSmoothing(step.enabled);
            else
                environment.setEffects(step.enabled);
            EXPECT_EQ(environment.calls, step.calls);
        }
    }
}

} // namespace
} // namespace base
