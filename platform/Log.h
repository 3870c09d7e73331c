// One line per event on standard output. Thread-safe; never call from the audio callback.
// Tests capture lines with LogCapture instead of scraping stdout.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace ryvo {

void logLine(const QString& line);

// While alive, every logged line is also recorded here (lines still reach stdout unless muted).
class LogCapture {
public:
    explicit LogCapture(bool muteStdout = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& fragment) const;   // any line containing the fragment
    int count(const QString& fragment) const;       // lines containing the fragment
    void clear();
    // Called with every line as it is logged, on the logging thread and under the log's lock (it
    // must not log itself); empty to remove.
    void setHook(std::function<void(const QString&)> hook);

private:
    friend void logLine(const QString&);
    void append(const QString& line);
    struct Impl;
    Impl* d;
};

} // namespace ryvo
