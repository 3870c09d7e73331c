// The working values and rules of a genre sheet: the genre picked in the grid, the custom entry
// panel and its text, whether Save may be pressed, and what Save hands on. The one-track picker
// uses the main window's instance (its values outlive the sheet, the window resets them before
// each presentation); the bulk sheet makes its own, so every presentation starts empty.
// A typed name is trimmed, takes the spelling of a known genre that matches it but for case, and
// joins the user's genre list when it is new; a name that cannot be a genre (blank, too long) is
// refused with a message and the sheet stays open. Nothing is ever handed on as a stand-in name.
// GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace ryvo {

class CustomGenreManager;

class GenreSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The genre list; the shared one unless set.
    Q_PROPERTY(QObject* genreManager READ genreManagerObject WRITE setGenreManagerObject NOTIFY genresChanged)
    // Every genre in the grid's order: {name, isCustom}.
    Q_PROPERTY(QVariantList genres READ genres NOTIFY genresChanged)
    Q_PROPERTY(QString selectedGenre READ selectedGenre WRITE setSelectedGenre NOTIFY valuesChanged)
    Q_PROPERTY(QString customGenreInput READ customGenreInput WRITE setCustomGenreInput NOTIFY valuesChanged)
    Q_PROPERTY(bool showingCustomField READ showingCustomField WRITE setShowingCustomField NOTIFY valuesChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY valuesChanged)
    // Why the last Save or Return was refused; empty when it was not.
    Q_PROPERTY(QString message READ message NOTIFY valuesChanged)
public:
    explicit GenreSheetModel(QObject* parent = nullptr);

    CustomGenreManager& genreManager() const;
    void setGenreManager(CustomGenreManager* manager);
    QObject* genreManagerObject() const;
    void setGenreManagerObject(QObject* manager);

    QVariantList genres() const;
    QString selectedGenre() const { return m_selectedGenre; }
    void setSelectedGenre(const QString& v);
    QString customGenreInput() const { return m_customGenreInput; }
    void setCustomGenreInput(const QString& v);
    bool showingCustomField() const { return m_showingCustomField; }
    void setShowingCustomField(bool v);
    bool canSave() const { return !m_selectedGenre.isEmpty() || !m_customGenreInput.isEmpty(); }
    QString message() const { return m_message; }

    // A fresh presentation: `selected` picked, the panel closed, the field and the message empty.
    Q_INVOKABLE void reset(const QString& selected = QString());
    // A genre chip: picks it, closes the panel and empties the field.
    Q_INVOKABLE void chooseGenre(const QString& genre);
    // The Custom chip: opens or closes the panel; opening it drops the grid's pick.
    Q_INVOKABLE void toggleCustomField();
    // Return in the custom field: the typed name becomes the pick.
    Q_INVOKABLE void submitCustomField();
    // Save / Apply: emits `genreChosen` once, or leaves a message and emits nothing.
    Q_INVOKABLE void save();

Q_SIGNALS:
    void genreChosen(const QString& genre);
    void genresChanged();
    void valuesChanged();

private:
    void setMessage(const QString& text);

    QPointer<CustomGenreManager> m_genreManager;
    QMetaObject::Connection m_listWatch;
    QString m_selectedGenre;
    QString m_customGenreInput;
    bool m_showingCustomField = false;
    QString m_message;
};

} // namespace ryvo
