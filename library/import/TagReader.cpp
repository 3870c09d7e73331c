// Tag, artwork and duration reading for the import, on the import worker thread.
#include "library/import/TagReader.h"

#include "platform/Log.h"
#include "platform/decode/AudioFile.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QFile>

#include <memory>

namespace ryvo {

namespace {

// Empty text becomes no value, which is what lets the RIFF INFO fields fill the gaps in
// readFileTags. Longer text is cut to kMaxTagTextLength UTF-16 units.
std::optional<QString> text(const TagLib::String& s) {
    if (s.isEmpty()) return std::nullopt;
    return QString::fromStdWString(s.toWString()).left(kMaxTagTextLength);
}

// A picture over kMaxArtworkBytes is dropped whole, since a cut image would be damaged. The result
// is a deep copy, so it outlives the TagLib file that owns `v`.
std::optional<QByteArray> bytes(const TagLib::ByteVector& v) {
    if (v.isEmpty() || qsizetype(v.size()) > kMaxArtworkBytes) return std::nullopt;
    return QByteArray(v.data(), qsizetype(v.size()));
}

// The front cover of an ID3v2 tag, else its first picture.
std::optional<QByteArray> id3Picture(TagLib::ID3v2::Tag* tag) {
    if (!tag) return std::nullopt;
    // The list holds pointers to frames the tag owns; they are valid only while the tag lives.
    const TagLib::ID3v2::FrameList frames = tag->frameListMap()["APIC"];
    TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
    for (TagLib::ID3v2::Frame* f : frames) {
        auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f);
        if (!pic) continue;
        // The first picture is held as a fallback and the first front cover replaces it: of back,
        // front, front, the second is chosen. If the chosen one is empty or too large, no other is
        // tried.
        if (!chosen || pic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) chosen = pic;
        if (pic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) break;
    }
    return chosen ? bytes(chosen->picture()) : std::nullopt;
}

// Same choice as id3Picture, for FLAC picture blocks and for the pictures of a Xiph comment.
std::optional<QByteArray> flacPicture(const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
    TagLib::FLAC::Picture* chosen = nullptr;
    for (TagLib::FLAC::Picture* p : pictures) {
        if (!chosen || p->type() == TagLib::FLAC::Picture::FrontCover) chosen = p;
        if (p->type() == TagLib::FLAC::Picture::FrontCover) break;
    }
    return chosen ? bytes(chosen->data()) : std::nullopt;
}

std::optional<QByteArray> xiphPicture(TagLib::Ogg::XiphComment* comment) {
    return comment ? flacPicture(comment->pictureList()) : std::nullopt;
}

// Artwork by the type TagLib detected, never by the file name.
std::optional<QByteArray> artworkOf(TagLib::File* file) {
    if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) return id3Picture(f->ID3v2Tag());
    if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) {
        TagLib::MP4::Tag* tag = f->tag();
        if (!tag || !tag->contains("covr")) return std::nullopt;
        // MP4 covers carry no front or back type, so the first one is taken.
        const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
        return covers.isEmpty() ? std::nullopt : bytes(covers.front().data());
    }
    if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) {
        // The file's own picture blocks come first. The Xiph comment is asked when they give
        // nothing, which includes a chosen picture that bytes() refused for its size.
        if (auto art = flacPicture(f->pictureList())) return art;
        if (f->hasXiphComment()) return xiphPicture(f->xiphComment());
        return std::nullopt;
    }
    if (auto* f = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) return xiphPicture(f->tag());
    if (auto* f = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) return xiphPicture(f->tag());
    if (auto* f = dynamic_cast<TagLib::Ogg::FLAC::File*>(file)) return xiphPicture(f->tag());
    if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) return f->hasID3v2Tag() ? id3Picture(f->ID3v2Tag()) : std::nullopt;
    if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) return f->hasID3v2Tag() ? id3Picture(f->tag()) : std::nullopt;
    return std::nullopt;
}

} // namespace

// Reads the year from the first four characters, with an optional sign: "2019-05-04" gives 2019,
// "99" gives 99 and "-044" gives -44. Empty text, a lone sign or any other character among the
// four, as in "5/12", gives none.
std::optional<qint64> yearFromDateText(const QString& text) {
    const QString head = text.left(4);
    if (head.isEmpty()) return std::nullopt;
    int i = 0;
    if (head.at(0) == u'+' || head.at(0) == u'-') i = 1;
    if (i >= head.size()) return std::nullopt;
    // Compared with ASCII digits only, so digits of other scripts are refused too.
    for (int j = i; j < head.size(); ++j)
        if (head.at(j) < u'0' || head.at(j) > u'9') return std::nullopt;
    return head.toLongLong();
}

// Missing or unreadable tags are no failure: the fields just stay empty. Nothing is returned only
// when neither TagLib nor the decoder can give a duration, because the import then has no playable
// length to store.
std::optional<FileTags> readFileTags(const QString& path, QString* error) {
    FileTags tags;
    const QByteArray native = QFile::encodeName(path);

    // Detect the container by content first; fall back to the file name's extension.
    TagLib::FileStream stream(native.constData(), true);
    // Declared after `stream` so that it is destroyed first: the FileRef reads through the stream
    // without owning it.
    std::unique_ptr<TagLib::FileRef> ref;
    if (stream.isOpen()) ref = std::make_unique<TagLib::FileRef>(&stream, true, TagLib::AudioProperties::Average);
    if (!ref || ref->isNull()) ref = std::make_unique<TagLib::FileRef>(native.constData(), true, TagLib::AudioProperties::Average);

    // A file TagLib cannot parse skips all tag reading and goes on to the decoder for its
    // duration.
    if (!ref->isNull() && ref->file()->isValid()) {
        if (TagLib::Tag* tag = ref->tag()) {
            tags.title = text(tag->title());
            tags.artist = text(tag->artist());
            tags.album = text(tag->album());
            const TagLib::PropertyMap props = ref->file()->properties();
            // The date property is preferred to tag->year(). One that is present but does not
            // parse leaves the year empty here, without trying tag->year().
            if (props.contains("DATE") && !props["DATE"].isEmpty())
                tags.year = yearFromDateText(QString::fromStdWString(props["DATE"].front().toWString()));
            else if (tag->year() > 0)
                tags.year = qint64(tag->year());
        }
        // A WAV file's tag() is its ID3v2 tag; most WAV writers (ffmpeg among them) use RIFF INFO.
        if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(ref->file()); wav && wav->hasInfoTag()) {
            TagLib::RIFF::Info::Tag* info = wav->InfoTag();
            // INFO only fills what the ID3v2 tag left empty: with an ID3v2 title but no artist,
            // the title stays and the artist comes from INFO.
            if (!tags.title) tags.title = text(info->title());
            if (!tags.artist) tags.artist = text(info->artist());
            if (!tags.album) tags.album = text(info->album());
            if (!tags.year && !info->fieldText("ICRD").isEmpty())
                tags.year = yearFromDateText(QString::fromStdWString(info->fieldText("ICRD").toWString()));
        }
        tags.artwork = artworkOf(ref->file());
        if (tags.artwork)
            logLine(QStringLiteral("🎨 [ARTWORK EXTRACT] Found embedded artwork: ") + QString::number(tags.artwork->size()) +
                    QStringLiteral(" bytes"));
        // Milliseconds to seconds, so 215500 becomes 215.5. A length of zero or less is not
        // stored, which leaves the decoder to be asked below.
        if (const TagLib::AudioProperties* props = ref->audioProperties())
            if (props->lengthInMilliseconds() > 0) tags.duration = props->lengthInMilliseconds() / 1000.0;
    }
    // Releases the parsed file before the decoder may open the same path. `tags` holds only copies
    // by now, so nothing in it points into TagLib's memory.
    ref.reset();

    if (tags.duration <= 0) {
        // TagLib knows no length for this file (raw AAC, damaged headers): ask the decoder.
        AudioFileReader reader;
        QString why;
        // Rate and length are checked before the division below. When the file opens but holds no
        // samples, `why` may be empty and the general text stands in.
        if (!reader.open(path, &why) || reader.sampleRate() <= 0 || reader.length() <= 0) {
            if (error) *error = why.isEmpty() ? QStringLiteral("No audio data") : why;
            return std::nullopt;
        }
        // Length over rate gives seconds: 441000 at 44100 Hz is 10. The cast keeps the fraction.
        tags.duration = double(reader.length()) / reader.sampleRate();
    }
    return tags;
}

} // namespace ryvo
