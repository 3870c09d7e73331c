// Reading, encoding and atomic writing of the cue-point cache file.
#include "analysis/structure/CuePointsCache.h"

#include "platform/MainThread.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QThreadPool>

#include <optional>

namespace ryvo::cuepoints {
namespace {

// Walks a top-level JSON object by hand and hands back each member whose value is a complete,
// brace-balanced object; stops at the first place it cannot follow (the cut of a truncated file).
class Salvager {
public:
    explicit Salvager(const QByteArray& s) : m_s(s) {}

    template <typename Member>
    void run(Member member) {
        skipSpace();
        if (!eat('{')) return;
        for (;;) {
            skipSpace();
            if (eat('}')) return;
            QByteArray key;
            if (!string(&key)) return;
            skipSpace();
            if (!eat(':')) return;
            skipSpace();
            const qsizetype start = m_i;
            if (!value()) return;
            member(QString::fromUtf8(key), m_s.mid(start, m_i - start));
            skipSpace();
            if (eat(',')) continue;
            eat('}');
            return;
        }
    }

private:
    bool atEnd() const { return m_i >= m_s.size(); }
    void skipSpace() {
        while (!atEnd() && (m_s[m_i] == ' ' || m_s[m_i] == '\n' || m_s[m_i] == '\r' || m_s[m_i] == '\t')) ++m_i;
    }
    bool eat(char c) {
        if (atEnd() || m_s[m_i] != c) return false;
        ++m_i;
        return true;
    }
    bool string(QByteArray* out) {
        if (!eat('"')) return false;
        const qsizetype start = m_i;
        while (!atEnd()) {
            const char c = m_s[m_i++];
            if (c == '\\') {
                if (atEnd()) return false;
                ++m_i;
            } else if (c == '"') {
                if (out) *out = m_s.mid(start, m_i - 1 - start);
                return true;
            }
        }
        return false;
    }
    // Skips one value: an object or array by bracket depth (strings respected), else a scalar.
    bool value() {
        if (atEnd()) return false;
        const char open = m_s[m_i];
        if (open == '"') return string(nullptr);
        if (open != '{' && open != '[') {
            while (!atEnd() && m_s[m_i] != ',' && m_s[m_i] != '}') ++m_i;
            return !atEnd();
        }
        int depth = 0;
        while (!atEnd()) {
            const char c = m_s[m_i];
            if (c == '"') {
                if (!string(nullptr)) return false;
                continue;
            }
            ++m_i;
            if (c == '{' || c == '[') ++depth;
            else if ((c == '}' || c == ']') && --depth == 0) return true;
        }
        return false;
    }

    const QByteArray& m_s;
    qsizetype m_i = 0;
};

void decodeMember(CacheRead& out, const QString& key, const QJsonValue& value) {
    QString why;
    std::optional<OptimalCuePoints> cues;
    if (!value.isObject()) why = QStringLiteral("not an object");
    else cues = fromJson(value.toObject(), &why);
    if (cues) out.entries.insert(key, *cues);
    else out.skipped.append(key + QStringLiteral(": ") + why);
}

} // namespace

CacheRead readCacheFile(const QByteArray& content) {
    CacheRead out;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonObject root = doc.object();
        for (auto it = root.begin(); it != root.end(); ++it) decodeMember(out, it.key(), it.value());
        return out;
    }
    out.damaged = true;
    out.error = error.error != QJsonParseError::NoError
                    ? QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset)
                    : QStringLiteral("the file does not hold a JSON object");
    Salvager(content).run([&](const QString& key, const QByteArray& text) {
        QJsonParseError e{};
        const QJsonDocument one = QJsonDocument::fromJson(text, &e);
        if (e.error != QJsonParseError::NoError || !one.isObject()) {
            out.skipped.append(key + QStringLiteral(": not a well-formed object"));
            return;
        }
        decodeMember(out, key, one.object());
    });
    return out;
}

QByteArray encodeCache(const QHash<QString, OptimalCuePoints>& cache, QStringList* leftOut) {
    QJsonObject root;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (!it->isFinite()) {
            if (leftOut) leftOut->append(it.key());
            continue;
        }
        root.insert(it.key(), toJson(*it));
    }
    // QJsonObject keeps its keys sorted, so the indented form lists them in ascending order.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error,
                         const std::function<void()>& afterFirstChunk) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error) *error = f.errorString();
        return false;
    }
    constexpr qsizetype chunk = 64 * 1024;
    for (qsizetype at = 0; at < data.size(); at += chunk) {
        const qsizetype len = std::min(chunk, data.size() - at);
        if (f.write(data.constData() + at, len) != len) {
            if (error) *error = f.errorString();
            f.cancelWriting();
            return false;
        }
        if (at == 0 && afterFirstChunk) {
            f.flush();
            afterFirstChunk();
        }
    }
    if (!f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

struct CacheWriter::State {
    std::mutex mutex;
    std::condition_variable idle;
    bool running = false;
    struct Job {
        QString path;
        QHash<QString, OptimalCuePoints> cache;
        Report report;
    };
    std::optional<Job> pending;
};

CacheWriter::CacheWriter() : m_state(std::make_shared<State>()) {}

CacheWriter::~CacheWriter() { waitForIdle(); }

void CacheWriter::save(const QString& path, QHash<QString, OptimalCuePoints> cache, Report report) {
    std::unique_lock lock(m_state->mutex);
    m_state->pending = State::Job{path, std::move(cache), std::move(report)};
    if (m_state->running) return;   // the running writer picks the newest content up next
    m_state->running = true;
    lock.unlock();
    std::shared_ptr<State> state = m_state;
    backgroundPool().start([state] {
        for (;;) {
            std::unique_lock lk(state->mutex);
            if (!state->pending) {
                state->running = false;
                state->idle.notify_all();
                return;
            }
            State::Job job = std::move(*state->pending);
            state->pending.reset();
            lk.unlock();
            Result r;
            r.path = job.path;
            const QByteArray data = encodeCache(job.cache, &r.leftOut);
            r.entries = int(job.cache.size()) - int(r.leftOut.size());
            r.ok = writeFileAtomically(job.path, data, &r.error);
            if (r.ok) {
                const QFileInfo info(job.path);
                if (info.exists()) r.size = info.size();
            }
            if (job.report) job.report(r);
        }
    });
}

void CacheWriter::waitForIdle() {
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait(lock, [&] { return !m_state->running; });
}

} // namespace ryvo::cuepoints
