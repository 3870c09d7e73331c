// The genre names a user may give tracks: 16 built-in genres plus the user's own, which are kept
// in the user defaults. GUI thread only.
#pragma once

#include <QObject>
#include <QStringList>

namespace ryvo {

class UserDefaults;

class CustomGenreManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList customGenres READ customGenres NOTIFY customGenresChanged)
    Q_PROPERTY(QStringList allGenres READ allGenres NOTIFY customGenresChanged)
public:
    static CustomGenreManager& shared();
    explicit CustomGenreManager(UserDefaults& defaults, QObject* parent = nullptr);

    static const QStringList& predefinedGenres();
    static constexpr const char* cacheKey = "ryvo_mac_custom_genres";

    const QStringList& customGenres() const { return m_customGenres; }
    // Built-in and custom names, exact duplicates removed, sorted by code point.
    QStringList allGenres() const;

    void loadCustomGenres();
    void saveCustomGenres();
    // Adds a trimmed name of 1 to 100 characters that no known genre matches ignoring case.
    Q_INVOKABLE bool addCustomGenre(const QString& name);

Q_SIGNALS:
    void customGenresChanged();

private:
    UserDefaults& m_userDefaults;
    QStringList m_customGenres;
};

} // namespace ryvo
