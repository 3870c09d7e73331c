/*
 * Holds the state of a genre sheet and decides which name leaves it. Edits to the pick, the panel
 * and the typed text end in one shared signal, valuesChanged, from which canSave and the message
 * are read again. Typed text goes through resolveTyped against the manager's current genres, on
 * Return and again on Save. Only save adds to the genre list or emits genreChosen; each refusal
 * ends in a message instead.
 */
#include "ui/library/sheets/GenreSheetModel.h"

#include "library/CustomGenreManager.h"
#include "ui/library/sheets/GenreNames.h"

#include <QVariantMap>

namespace ryvo {

GenreSheetModel::GenreSheetModel(QObject* parent) : QObject(parent) {}

CustomGenreManager& GenreSheetModel::genreManager() const {
    // The pointer is a QPointer, so a manager destroyed elsewhere reads as null here and the
    // shared one takes over.
    return m_genreManager ? *m_genreManager : CustomGenreManager::shared();
}

void GenreSheetModel::setGenreManager(CustomGenreManager* manager) {
    if (m_genreManager == manager) return;
    // The old manager must be let go first, or its changes would still refresh this sheet's list.
    QObject::disconnect(m_listWatch);
    m_genreManager = manager;
    if (manager)
        m_listWatch = connect(manager, &CustomGenreManager::customGenresChanged, this, &GenreSheetModel::genresChanged);
    Q_EMIT genresChanged();
}

QObject* GenreSheetModel::genreManagerObject() const { return &genreManager(); }

void GenreSheetModel::setGenreManagerObject(QObject* manager) {
    // An object of another type casts to null, which selects the shared manager.
    setGenreManager(qobject_cast<CustomGenreManager*>(manager));
}

QVariantList GenreSheetModel::genres() const {
    const CustomGenreManager& manager = genreManager();
    const QStringList& predefined = CustomGenreManager::predefinedGenres();
    const QStringList& custom = manager.customGenres();
    QVariantList out;
    for (const QString& g : manager.allGenres())
        out.append(QVariantMap{{QStringLiteral("name"), g},
                               {QStringLiteral("isCustom"), !predefined.contains(g) && custom.contains(g)}});
    return out;
}

void GenreSheetModel::setSelectedGenre(const QString& v) {
    if (m_selectedGenre == v) return;
    m_selectedGenre = v;
    Q_EMIT valuesChanged();
}

void GenreSheetModel::setCustomGenreInput(const QString& v) {
    if (m_customGenreInput == v) return;
    m_customGenreInput = v;
    m_message.clear();   // the refusal was about the old text
    Q_EMIT valuesChanged();
}

void GenreSheetModel::setShowingCustomField(bool v) {
    if (m_showingCustomField == v) return;
    m_showingCustomField = v;
    Q_EMIT valuesChanged();
}

void GenreSheetModel::setMessage(const QString& text) {
    if (m_message == text) return;
    m_message = text;
    Q_EMIT valuesChanged();
}

void GenreSheetModel::reset(const QString& selected) {
    m_selectedGenre = selected;
    m_customGenreInput.clear();
    m_showingCustomField = false;
    m_message.clear();
    // Emitted once after all four values are set, so no listener sees a half-reset sheet.
    Q_EMIT valuesChanged();
}

void GenreSheetModel::chooseGenre(const QString& genre) {
    m_selectedGenre = genre;
    m_showingCustomField = false;
    m_customGenreInput.clear();
    m_message.clear();
    Q_EMIT valuesChanged();
}

void GenreSheetModel::toggleCustomField() {
    m_showingCustomField = !m_showingCustomField;
    // Closing keeps the typed text, so canSave can hold with nothing picked; save answers that
    // case with a message.
    if (m_showingCustomField) m_selectedGenre.clear();
    m_message.clear();
    Q_EMIT valuesChanged();
}

void GenreSheetModel::submitCustomField() {
    if (m_customGenreInput.isEmpty()) return;
    const genrenames::Typed typed = genrenames::resolveTyped(m_customGenreInput, genreManager().allGenres());
    if (!typed.refusal.isEmpty()) return setMessage(typed.refusal);
    // A new name becomes the pick but does not join the genre list yet; the text stays, and save
    // resolves it again.
    m_selectedGenre = typed.name;
    m_message.clear();
    Q_EMIT valuesChanged();
}

void GenreSheetModel::save() {
    if (!canSave()) return;
    if (m_showingCustomField && !m_customGenreInput.isEmpty()) {
        CustomGenreManager& manager = genreManager();
        const genrenames::Typed typed = genrenames::resolveTyped(m_customGenreInput, manager.allGenres());
        if (!typed.refusal.isEmpty()) return setMessage(typed.refusal);
        // With "Techno" known, " techno " resolves to "Techno" with isNew false, so nothing is
        // added and "Techno" is emitted.
        if (typed.isNew && !manager.addCustomGenre(typed.name))
            return setMessage(QStringLiteral("'%1' could not be added to your genres.").arg(typed.name));
        setMessage(QString());
        Q_EMIT genreChosen(typed.name);
        return;
    }
    if (m_selectedGenre.isEmpty()) {
        // Only typed text with the panel closed again is left: that was not a choice.
        return setMessage(QStringLiteral("Pick a genre, or open Custom to use the name you typed."));
    }
    // Reached with the panel closed or its field empty, where the pick alone counts. The old
    // message goes before listeners hear the choice.
    setMessage(QString());
    Q_EMIT genreChosen(m_selectedGenre);
}

} // namespace ryvo
