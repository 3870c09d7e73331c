// The command words that the voice backend and the watches share. The engine's dispatcher acts
// on exactly these; the watch server refuses any other word before it answers.
#pragma once

#include <QString>
#include <QStringList>

namespace ryvo::remotecommands {

inline const QStringList& vocabulary() {
    static const QStringList words{
        "play_genre",   "transition_now", "toggle_play", "skip",         "previous",      "toggle_dj_mode",
        "like_track",   "dislike_track",  "play_playlist", "set_bpm",    "pause",         "resume",
        "play_track",   "queue_next",     "restart_track", "set_energy", "set_duration",  "set_mix_mode",
        "set_mixing_style", "set_volume", "mute",        "unmute",       "toggle_mute",   "toggle_record"};
    return words;
}

inline bool isKnown(const QString& word) { return vocabulary().contains(word); }   // exact, case-sensitive

} // namespace ryvo::remotecommands
