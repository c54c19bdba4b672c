/*
 * Builds the modal questions and runs each one's lifecycle: Ask marks it asked with no answer, the
 * drawing records an answer, Take hands that answer back once and ends the question, and Withdraw
 * ends it unanswered. The Make functions fill the title, the text and the buttons from left to
 * right, and the batch replace text counts the existing documents and names at most five of them
 * relative to the batch folder.
 */
#include "gui/app/Questions.h"

#include <fmt/format.h>

namespace GUI
{
    const char* AnswerLabel(Answer answer)
    {
        switch (answer)
        {
        case Answer::Save: return "Save";
        case Answer::DontSave: return "Don't Save";
        case Answer::Replace: return "Replace";
        case Answer::Stop: return "Stop";
        case Answer::Cancel: return "Cancel";
        case Answer::None: break;
        }
        // None, and any value outside the cases, gives an empty label.
        return "";
    }

    void Question::Ask()
    {
        asked = true;
        // Asking again clears an answer left from an earlier asking, so a stale click is never
        // taken.
        answer = Answer::None;
    }

    Answer Question::Take()
    {
        const Answer taken = answer;
        answer = Answer::None;
        // An unanswered Take leaves the question asked, so taking it every frame is harmless.
        if (taken != Answer::None)
            asked = false;
        return taken;
    }

    void Question::Withdraw()
    {
        asked = false;
        answer = Answer::None;
    }

    Question MakePreferencesQuestion()
    {
        return {"Warning: Preferences Not Saved", "Save the preferences ?",
                {Answer::Save, Answer::DontSave, Answer::Cancel}};
    }

    Question MakeReplacePreferencesQuestion(const std::filesystem::path& path, const std::optional<std::string>& reason)
    {
        // Without a reason the file has changed since its failed read, so the text says it was not
        // read again instead of giving a cause.
        const std::string why =
            reason ? fmt::format("could not be used when it was read:\n{}", *reason)
                   : "could not be used when it was read, and it has changed since.\nIt was not read again.";
        return {"Replace Preferences File?",
                fmt::format("The preferences file '{}' {}\n\nThe preferences in force are the factory ones with your "
                            "edits.\nReplace the file with them? A copy of it is kept beside it.",
                            path.string(), why),
                {Answer::Replace, Answer::Cancel}};
    }

    Question MakeDocumentQuestion()
    {
        return {"Warning: Document Not Saved", "Save the currently loaded file ?",
                {Answer::Save, Answer::DontSave, Answer::Cancel}};
    }

    Question MakeBatchReplaceQuestion(const std::filesystem::path& root, const std::vector<std::filesystem::path>& existing)
    {
        return {"Replace Documents?", BatchReplaceText(root, existing), {Answer::Replace, Answer::Cancel}};
    }

    Question MakeBatchCloseQuestion(const std::filesystem::path& root)
    {
        return {"Batch Running",
                fmt::format("A batch of '{}' is running.\nStop it and close? An item being written is finished "
                            "first,\none still being read is left undone. The log names the items not done.",
                            root.string()),
                {Answer::Stop, Answer::Cancel}};
    }

    std::string BatchReplaceText(const std::filesystem::path& root, const std::vector<std::filesystem::path>& existing)
    {
        constexpr size_t kNamed = 5;
        const size_t count = existing.size();
        // The wording follows the count: one document reads "exists" and ends with "Replace it?",
        // any other count reads "exist" and "Replace them?".
        std::string text = count == 1
                               ? fmt::format("1 document this batch writes exists already in '{}':", root.string())
                               : fmt::format("{} documents this batch writes exist already in '{}':", count,
                                             root.string());
        // With 7 existing documents, the first 5 are listed, each relative to root, and the text
        // then adds "and 2 more".
        for (size_t i = 0; i < count && i < kNamed; ++i)
            text += "\n    " + existing[i].lexically_relative(root).string();
        if (count > kNamed)
            text += fmt::format("\n    and {} more", count - kNamed);
        text += count == 1 ? "\nReplace it?" : "\nReplace them?";
        return text;
    }
}
