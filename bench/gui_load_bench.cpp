// The GUI program's load of a folder without a window: the application model's own load task
// (layer stack, difference, tree and previews), taken by a loop that polls as the frame loop
// does. Then, optionally, the stack is released the two ways a user does it, a write or a
// smaller load in its place, and the memory the process still holds is measured.
//
//   gui_load_bench <folder> <report file>                    load only
//   gui_load_bench <folder> <report file> --then-load <folder>
//   gui_load_bench <folder> <report file> --then-write <document>
//
// The report holds "<key> <value>" lines: load_seconds (from the folder picker's answer to the
// tree taken by the polling loop, as a user sees it after Ctrl+O), the seconds of each step, peak_mib
// (the process's peak resident memory after the load) and, after a release, resident_mib.
// bench/gui_bench.sh runs it beside PelloraCLI.

#include "bench/ProcessStatus.h"
#include "core/foundation/Logger.h"
#include "core/foundation/Utility.h"
#include "core/preferences/Preferences.h"
#include "gui/app/ApplicationModel.h"
#include "gui/settings/GUISettings.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    class NullTexture : public GUI::PreviewTexture
    {
    public:
        void Resize(uint32_t, uint32_t) override {}
        void Upload(const uint8_t*) override {}
        uint32_t Width() const override { return 0; }
        uint32_t Height() const override { return 0; }
        void Draw(const ImVec2&) const override {}
    };

    // Polls as the frame loop does (about 60 times a second) until `done`.
    template <typename Done>
    void pollUntil(GUI::ApplicationModel& app, Done done)
    {
        while (!done())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            app.PollTasks();
        }
    }

    int usage()
    {
        std::fprintf(stderr, "usage: gui_load_bench <folder> <report> [--then-load <folder> | --then-write <document>]\n");
        return 2;
    }
}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5)
        return usage();
    const std::string folder = argv[1];
    std::ofstream report(argv[2]);
    const std::string then = argc == 5 ? argv[3] : "";
    if (!then.empty() && then != "--then-load" && then != "--then-write")
        return usage();
    const std::string target = argc == 5 ? argv[4] : "";

    // As the program starts: its preferences and GUI settings beside the executable.
    Logger::getInstance().threshold = 0;
    Preferences& preferences = Preferences::getInstance();
    preferences.path = (getExecutableDirectory() / "Preferences" / "Settings.json").string();
    preferences.read(preferences.path);
    GUI::GUISettings& settings = GUI::GUISettings::get();
    settings.readAtStartup(settings.Path);

    std::vector<std::string> folders{folder};
    if (then == "--then-load")
        folders.push_back(target);
    GUI::Dialogs dialogs;
    dialogs.pickFolder = [&folders](std::string& out) {
        if (folders.empty())
            return int(GUI::kDialogCancel);
        out = folders.front();
        folders.erase(folders.begin());
        return int(GUI::kDialogOkay);
    };
    dialogs.saveFile = [&target](std::string& out, const std::vector<std::string>&, const std::vector<std::string>&) {
        out = target;
        return int(GUI::kDialogOkay);
    };
    GUI::ApplicationModel app(dialogs, [](uint32_t, uint32_t, const uint8_t*) { return std::make_unique<NullTexture>(); });

    // The load, with the time each step of the progress shows.
    std::vector<std::pair<std::string, Clock::time_point>> steps;
    const Clock::time_point start = Clock::now();
    app.LoadFolder();
    const auto loadOver = [&] { return !app.IsPending(GUI::Task::Load); };
    while (!loadOver())
    {
        const std::string task = app.ShownProgress().task();
        if (!task.empty() && (steps.empty() || steps.back().first != task))
            steps.emplace_back(task, Clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        app.PollTasks();
    }
    const Clock::time_point end = Clock::now();
    if (!app.IsLoaded())
    {
        std::fprintf(stderr, "the load of '%s' failed\n", folder.c_str());
        return 1;
    }
    const auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    report << "load_seconds " << seconds(start, end) << "\n";
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        std::string key = steps[i].first;
        for (char& c : key)
            if (c == ' ')
                c = '_';
        report << "step_" << key << " " << seconds(steps[i].second, i + 1 < steps.size() ? steps[i + 1].second : end) << "\n";
    }
    report << "peak_mib " << statusKiB("VmHWM") / 1024 << "\n";

    if (then == "--then-load")
    {
        // "Don't Save": the held stack goes and the next folder loads in its place.
        app.DocumentQuestion().answer = GUI::Answer::DontSave;
        app.TakeAnswers();
        pollUntil(app, loadOver);
        if (!app.IsLoaded())
        {
            std::fprintf(stderr, "the load of '%s' failed\n", target.c_str());
            return 1;
        }
    }
    else if (then == "--then-write")
    {
        app.RequestWrite();
        pollUntil(app, [&] { return !app.IsPending(GUI::Task::Write); });
        if (app.IsLoaded())
        {
            std::fprintf(stderr, "the write of '%s' did not take the stack\n", target.c_str());
            return 1;
        }
    }
    // What stays resident while the program goes on drawing.
    pollUntil(app, [&, n = 0]() mutable { return ++n > 10; });
    report << "resident_mib " << statusKiB("VmRSS") / 1024 << "\n";
    return 0;
}
