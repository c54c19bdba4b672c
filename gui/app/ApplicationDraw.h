#pragma once
// The application's drawing (GUI thread, inside a frame): every function takes the model and
// goes through its API, so tests drive the drawing headless over a model of their own.

#include "gui/app/ApplicationModel.h"

#include <imgui.h>

namespace GUI
{
    // Everything of one frame between Dear ImGui's NewFrame and Render: the results of finished
    // tasks are taken first, the questions drawn (and their answers taken) last.
    void DrawFrame(ApplicationModel& model);
    void DrawMenuBar(ApplicationModel& model);
    void DrawLoadButton(ApplicationModel& model);
    // The questions asked, each drawn while it is open; then their answers taken.
    void DrawQuestions(ApplicationModel& model);
    void DrawWindows(ApplicationModel& model);

    // Draws the question as a modal while it is asked and records the answer clicked in it
    // (Escape is "Cancel").
    void DrawQuestion(Question& question);

    // The program's places of the floating windows in a viewport's work area at a scaling, kept
    // until the user moves or resizes a window ("Pellora.ini" remembers the user's own): the
    // layer stack down the left, the preferences top right, the log bottom right.
    struct WindowPlace
    {
        ImVec2 pos;
        ImVec2 size;
    };
    WindowPlace DefaultLayerStackPlace(ImVec2 workPos, ImVec2 workSize, float scaling);
    WindowPlace DefaultPreferencesPlace(ImVec2 workPos, ImVec2 workSize, float scaling);
    WindowPlace DefaultLogPlace(ImVec2 workPos, ImVec2 workSize, float scaling);
}
