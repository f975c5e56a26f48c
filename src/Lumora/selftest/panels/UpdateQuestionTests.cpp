// The "updatequestion" suite: the one-time question "Check for new versions once a week?" with
// the settings file and the update service: how version-1 settings migrate to an answer, when
// the question is asked, what an answer stores, that the Settings switch counts as an answer,
// and that No sends nothing while Yes sends exactly one request. No network: the update
// service's requests end in a counting handler inside the process.
#include <atomic>
#include <filesystem>
#include <string>

#include "base/SettingsStore.h"
#include "base/UserSettings.h"
#include "common/FileWrite.h"
#include "net/Http.h"
#include "panels/UpdateQuestion.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"
#include "update/UpdateService.h"

namespace lumora {

namespace {

// The rules are checked as a build with a server sees them; a build without one never asks,
// which the last check of AskedOnce holds.
constexpr bool kHasServer = true;

// A fake update server's transport: counts every request and answers each at once with 404,
// as the server does while nothing is published on the channel.
class CountingHandler final : public IHttpHandler {
public:
    void Send(const HttpRequest&, HttpReceiver& receiver, std::chrono::milliseconds,
              const CancelFlag*) override {
        requests_.fetch_add(1);
        HttpResponseHead head;
        head.Status = 404;
        head.Reason = "Not Found";
        head.Length = 0;
        receiver.Head(head);
    }
    int32_t Requests() const { return requests_.load(); }

private:
    std::atomic<int32_t> requests_{0};
};

bool NormalRunAsks(const UserSettings& s) {
    return UpdateQuestion::ShouldAsk(s, false, true, false, kHasServer);
}
bool ForcedRunAsks(const UserSettings& s) {
    return UpdateQuestion::ShouldAsk(s, true, true, false, kHasServer);
}

UserSettings LoadText(const std::string& path, const std::string& text) {
    WriteFileReplacing(path, text);
    return SettingsStore::Load(path);
}

void Migration(const std::string& folder) {
    const UserSettings s = SettingsStore::Load(SelfTest::Join(folder, "missing.json"));
    SelfTest::Check(s.Version == 2 && s.UpdateAnswer.empty() && !s.AutoUpdate,
                    "a new install is version 2, unanswered, with the weekly check off");

    const std::string path = SelfTest::Join(folder, "settings.json");
    const UserSettings b = LoadText(path, R"({"version":1,"fit":"fit-all","autoUpdate":false})");
    SelfTest::Check(b.Version == 2 && b.UpdateAnswer.empty() && b.Fit == "fit-all",
                    "0.9 settings (version 1) move to version 2, keep their values and are not "
                    "answered yet");
    SelfTest::Check(UpdateQuestion::Unanswered(b), "so a 0.9 user is asked once");

    const UserSettings e = LoadText(path, R"({"version":1,"autoUpdate":true})");
    SelfTest::Check(e.Version == 2 && e.UpdateAnswer == "yes" && e.AutoUpdate,
                    "a 0.9 user who already turned the weekly check on counts as Yes");
    SelfTest::Check(!UpdateQuestion::Unanswered(e), "and is not asked");

    SelfTest::Check(LoadText(path, R"({"version":2,"updateAnswer":"maybe"})").UpdateAnswer.empty(),
                    "an unknown answer counts as no answer");

    const UserSettings m =
        LoadText(path, R"({"version":2,"updateAnswer":"no","autoUpdate":false})");
    SelfTest::Check(m.UpdateAnswer == "no" && !UpdateQuestion::Unanswered(m),
                    "a stored No is kept and not asked again");
}

void AskedOnce(const std::string& folder) {
    int32_t started = 0;
    const auto onYes = [&started] { ++started; };
    const std::string asked = SelfTest::Join(folder, "asked.json");

    UserSettings s = SettingsStore::Load(asked);
    SelfTest::Check(NormalRunAsks(s), "a normal first start asks");
    SelfTest::Check(!UpdateQuestion::ShouldAsk(s, false, true, true, kHasServer),
                    "a native exercise (LUMORA_EXERCISE=1) does not ask");
    SelfTest::Check(!UpdateQuestion::ShouldAsk(s, false, false, false, kHasServer),
                    "timing, screenshot and self-test runs do not ask");
    SelfTest::Check(ForcedRunAsks(s) && UpdateQuestion::ShouldAsk(s, true, false, true, kHasServer),
                    "a run that asks for the box (LUMORA_ASK_UPDATES=1) gets it");

    SettingsStore::Save(s, asked);
    SelfTest::Check(NormalRunAsks(SettingsStore::Load(asked)),
                    "closing without answering asks again next time");

    UpdateQuestion::Answer(s, true, onYes);
    SettingsStore::Save(s, asked);
    const UserSettings c = SettingsStore::Load(asked);
    SelfTest::Check(c.UpdateAnswer == "yes" && c.AutoUpdate && started == 1,
                    "Yes turns the weekly check on, starts it and is kept");
    SelfTest::Check(!ForcedRunAsks(c) && !NormalRunAsks(c),
                    "after Yes the box never returns, not even when a run asks for it");

    const std::string no = SelfTest::Join(folder, "no.json");
    UserSettings l = SettingsStore::Load(no);
    UpdateQuestion::Answer(l, false, onYes);
    SettingsStore::Save(l, no);
    const UserSettings v = SettingsStore::Load(no);
    SelfTest::Check(v.UpdateAnswer == "no" && !v.AutoUpdate && started == 1,
                    "No leaves the check off, starts nothing and is kept");
    SelfTest::Check(!ForcedRunAsks(v) && !NormalRunAsks(v), "after No the box never returns");

    UserSettings on;
    on.AutoUpdate = true;  // the Settings panel's switch
    UpdateQuestion::SettingChanged(on);
    SelfTest::Check(on.UpdateAnswer == "yes" && !ForcedRunAsks(on),
                    "turning the check on in Settings before answering counts as Yes");

    UserSettings off;
    UpdateQuestion::SettingChanged(off);
    SelfTest::Check(off.UpdateAnswer == "no" && !ForcedRunAsks(off),
                    "turning it off in Settings before answering counts as No");
    off.AutoUpdate = true;
    UpdateQuestion::SettingChanged(off);
    SelfTest::Check(off.UpdateAnswer == "no",
                    "a later change in Settings does not rewrite the answer (the setting itself "
                    "is what counts)");

    SelfTest::Check(!UpdateQuestion::ShouldAsk(UserSettings(), true, true, false, false),
                    "a build without an update server never asks");
}

void NoSendsNothing(const std::string& folder) {
    CountingHandler handler;
    // Any address the handler answers: nothing resolves it, every request ends in the handler.
    UpdateService service(SelfTest::Join(folder, "data"), "1.0.0", "stable",
                          std::string("https://updates.lumora.invalid"), TrustedKeys{}, &handler);
    const auto checkNow = [&service] { service.CheckAsync(); };

    UserSettings s;
    UpdateQuestion::Answer(s, false, checkNow);
    SelfTest::Check(handler.Requests() == 0 && !s.AutoUpdate, "No sends nothing");

    UserSettings t;
    UpdateQuestion::Answer(t, true, checkNow);
    SelfTest::Check(
        handler.Requests() == 1 && t.AutoUpdate && service.Status()->Phase == UpdatePhase::UpToDate,
        "Yes sends the one version question");
}

}  // namespace

void UpdateQuestionTests::Run() {
    const std::string folder = SelfTest::Join(SelfTest::Root(), "update-question");
    std::filesystem::create_directories(folder);
    Migration(folder);
    AskedOnce(folder);
    NoSendsNothing(folder);
}

}  // namespace lumora
