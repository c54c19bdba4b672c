#pragma once
// The questions the application asks in a modal, all in one shape: a title, a text and the
// answers offered as buttons from left to right. The model asks one; the drawing opens it and
// records the answer clicked (Escape is "Cancel"); the model takes the answer and acts on it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace GUI
{
    enum class Answer
    {
        None,
        Save,
        DontSave,
        Replace,
        Stop,
        Cancel,
    };

    // The text of an answer's button.
    const char* AnswerLabel(Answer answer);

    struct Question
    {
        std::string title;
        std::string text;
        std::vector<Answer> answers;
        // From Ask until its answer is taken.
        bool asked = false;
        // Recorded by the drawing; None until the user answers.
        Answer answer = Answer::None;

        void Ask();
        // The recorded answer, and the question is over; None (and still asked) while unanswered.
        Answer Take();
        // Its cause has gone: the question is over without an answer.
        void Withdraw();
    };

    // Before the close, with preferences in force that their file does not hold.
    Question MakePreferencesQuestion();
    // Before a Save (in the Preferences window or the close's question) would write over the
    // preferences file `path` that could not be used when it was read, for `reason`; none when the
    // file has changed since (that reason may no longer hold, and it was not read again).
    Question MakeReplacePreferencesQuestion(const std::filesystem::path& path, const std::optional<std::string>& reason);
    // Before a load or the close, with a held stack edited and not written.
    Question MakeDocumentQuestion();
    // Before a batch of `root` that would replace the documents `existing` (sorted).
    Question MakeBatchReplaceQuestion(const std::filesystem::path& root, const std::vector<std::filesystem::path>& existing);
    // Before the close while a batch of `root` runs: stop it (an item being written is finished,
    // one being read is left undone), or stay.
    Question MakeBatchCloseQuestion(const std::filesystem::path& root);

    // What the replace question says: how many documents, where, and the first of them.
    std::string BatchReplaceText(const std::filesystem::path& root, const std::vector<std::filesystem::path>& existing);
}
