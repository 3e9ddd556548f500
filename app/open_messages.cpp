/*
 * Turns the outcome of a model import into the lines a user reads. reportOpened drives the rest:
 * it asks failureLine first and stops there if the model cannot be shown; otherwise it prints the
 * read-error warning, then the notes, and last the summary. The other functions only build text,
 * without a newline, and an empty optional means there is nothing to say.
 */
#include "app/open_messages.h"

#include "scene/load_status_text.h"

#include <iostream>

std::string noteLine(const ImportNote& note) {
    const std::string why = note.reason.empty() ? std::string() : ": " + note.reason;
    switch (note.kind) {
    case ImportNoteKind::LibraryUnreadable:
        return kOpenPrefix + std::string("warning: cannot read material file ") + note.subject + why;
    case ImportNoteKind::MaterialMissing:
        return kOpenPrefix + std::string("warning: material \"") + note.subject +
               "\" is in no material file; its faces are shaded";
    case ImportNoteKind::TextureUnreadable:
        return kOpenPrefix + std::string("warning: cannot read texture ") + note.subject + why +
               "; its faces are shaded";
    case ImportNoteKind::TextureUndecodable:
        return kOpenPrefix + note.subject + ": cannot be decoded (" + note.reason + ")";
    case ImportNoteKind::TextureOverBudget:
        // The reason carries the number of halvings as text: "1" gives "halved 1 time", "3" gives
        // "halved 3 times".
        return kOpenPrefix + std::string("warning: texture ") + note.subject + " was halved " + note.reason +
               (note.reason == "1" ? " time" : " times") + " to stay within the texture memory";
    case ImportNoteKind::ModelShort:
        return kOpenPrefix + std::string("warning: ") + note.subject + ": " + note.reason + "; what came before is shown";
    case ImportNoteKind::PartIgnored:
        return kOpenPrefix + std::string("warning: ") + note.subject + ": its " + note.reason + " are ignored";
    case ImportNoteKind::TextureReduced:
        return kOpenPrefix + std::string("warning: texture ") + note.subject + " was halved to fit the atlas";
    }
    return kOpenPrefix + note.subject;
}

std::optional<std::string> failureReason(const ImportResult& result) {
    const bool cutShort = result.load.status == LoadStatus::ReadError;
    // A read error is let through, since what was read before it may still be drawable; a status
    // other than that and Complete ends here with its own description.
    if (result.load.status != LoadStatus::Complete && !cutShort) return describeLoadEnd(result.load);
    if (!result.readerFailed.empty())
        return "the reader for " + result.formatName + " failed (" + result.readerFailed + ")";
    if (!result.unreadable.empty())
        return "cannot be read as " + result.formatName + ": " + result.unreadable;
    // With a read error and nothing drawable, the cause is added in brackets, because cutShortLine
    // stays silent for such a result.
    if (!result.drawable)
        return std::string("no face that can be drawn") + (cutShort ? " (" + describeLoadEnd(result.load) + ")" : "");
    return std::nullopt;
}

std::optional<std::string> failureLine(const std::string& modelPath, const ImportResult& result) {
    std::optional<std::string> reason = failureReason(result);
    if (!reason) return std::nullopt;
    return kOpenPrefix + modelPath + ": " + *reason;
}

std::optional<std::string> cutShortLine(const std::string& modelPath, const ImportResult& result) {
    if (result.load.status != LoadStatus::ReadError || !result.drawable) return std::nullopt;
    return kOpenPrefix + std::string("warning: ") + modelPath + ": " + describeLoadEnd(result.load);
}

std::string summaryLine(const ImportResult& result) {
    // The vertex and triangle counts are not taken from the result, so call this while the loaded
    // scene is in place; openInViewer empties it only after reporting.
    return "Loaded " + std::to_string(vertexCount()) + " verts, " + std::to_string(faceCount()) + " tris, " +
           std::to_string(result.materials) + " materials (" + std::to_string(result.texturedMaterials) +
           " textured)";
}

bool reportOpened(const std::string& modelPath, const ImportResult& result) {
    // Must come first: a result whose reader failed can also satisfy cutShortLine, and then only
    // the failure is printed. The notes are left out too.
    if (std::optional<std::string> failure = failureLine(modelPath, result)) {
        std::cerr << *failure << std::endl;
        return false;
    }
    if (std::optional<std::string> warning = cutShortLine(modelPath, result)) std::cerr << *warning << std::endl;
    for (const ImportNote& note : result.notes) std::cerr << noteLine(note) << std::endl;
    std::cout << summaryLine(result) << std::endl;
    return true;
}
