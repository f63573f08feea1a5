/*
 * Turns raw engine values from the storage tables into display text: codec names, byte sizes, disk
 * space, stream and record kinds, and record times. The functions share no state and can be called
 * in any order. Translated labels come from QObject::tr, so each result follows the language
 * installed at the time of the call.
 */
#include "models/storagetext.h"

#include <QObject>

#include "LumoBase/LumoBase.h"
#include "LumoFS/LumoFS.h"

namespace StorageText {

QString CodecText(int videoCodec, int audioCodec, const QString& fallback) {
    QString text;
    // Exact H264/H265 codes are checked before the 16..31 and 32..47 ranges, so a fallback is used
    // only when no branch matches.
    if (videoCodec == LUMO_CODEC_H264)
        text = QStringLiteral("H264");
    else if (videoCodec == LUMO_CODEC_H265)
        text = QStringLiteral("H265");
    else if (videoCodec >= 16 && videoCodec <= 31)
        text = QStringLiteral("H264P");
    else if (videoCodec >= 32 && videoCodec <= 47)
        text = QStringLiteral("H265P");
    else
        text = fallback;
    // Of the sound codecs only the two the recorders use are named.
    if (audioCodec == LUMO_CODEC_PCMA) return text + QStringLiteral("/PCMA");
    if (audioCodec == LUMO_CODEC_PCMU) return text + QStringLiteral("/PCMU");
    return text;
}

QString FileSizeText(quint64 bytes) {
    // Single precision with each step rounded back, as the stored habit of this column is.
    float v = static_cast<float>(bytes);
    const char* unit = "B";
    // Steps compare raw bytes against powers of two but divide by 1000. For example, 1536 bytes
    // gives 1.536 KB, and 1048576 gives 1048.576, then 1.049 MB. Bytes 1000..1023 stay in B.
    if (bytes >= 1024) {
        v = static_cast<float>(v / 1000.0);
        unit = "KB";
        if (bytes >= (quint64(1) << 20)) {
            v = static_cast<float>(v / 1000.0);
            unit = "MB";
            if (bytes >= (quint64(1) << 30)) {
                v = static_cast<float>(v / 1000.0);
                unit = "GB";
            }
        }
    }
    // Padding aligns values below 100. For example, 1536 gives "  1.536KB", while 1023 gives
    // "1023.000B" with no pad.
    const char* pad = v < 10.0f ? "  " : (v < 100.0f ? " " : "");
    return QString::asprintf("%s%.3f%s", pad, static_cast<double>(v), unit);
}

quint64 RecordFileBytes(const tag_LUMOFILEAVINFO& info) {
    // A zero 64-bit size falls back to the 32-bit field.
    return info.size64 != 0 ? info.size64 : info.size;
}

QString SpaceText(qint64 used, qint64 total) {
    // For example, used 2048 and total 10240 give "2/10".
    return QStringLiteral("%1/%2").arg(used >> 10).arg(total >> 10);
}

QString StreamTypeText(qint64 streamId) {
    switch (streamId) {
        case 1:
            return QObject::tr("K0435_MainStream");
        case 2:
            return QObject::tr("K0436_SubStream");
        case 3:
            return QObject::tr("K0642_ThirdStream");
        default:
            return QObject::tr("--");
    }
}

QString BlockStreamText(int ids) {
    // Block codes are zero-based, while stream ids above are one-based, so the same labels sit one
    // number lower here.
    switch (ids) {
        case 0:
            return QObject::tr("K0435_MainStream");
        case 1:
            return QObject::tr("K0436_SubStream");
        case 2:
            return QObject::tr("K0642_ThirdStream");
        default:
            return QObject::tr("K4780_--");
    }
}

QString StreamRecordModeText(int mode) {
    switch (mode) {
        case 16:
            return QObject::tr("K3731_ManualRecord");
        case 1:
            return QObject::tr("K3732_ScheduleRecord");
        case 2:
            return QObject::tr("K3733_EventRecord");
        default:
            return QObject::tr("--");
    }
}

QVariant RecordFileTypeValue(int type) {
    QString text;
    if (type == 0)
        text = QObject::tr("K3732_ScheduleRecord");
    else if (type == 1)
        text = QObject::tr("K3733_EventRecord");
    else if (type == 4)
        text = QObject::tr("K3731_ManualRecord");
    // An unnamed type, such as 2, is returned as the integer QVariant 2 rather than text.
    if (text.isEmpty()) return type;
    return text;
}

QString PackedTimeText(uint32_t packed, int ms) {
    CLumoTime t(packed, 0);
    // The packed word carries no milliseconds, so they are set separately.
    t.SetMS(ms);
    CLumoString text;
    t.ToString(text, true);
    return QString::fromUtf8(text.GetBuffer());
}

}  // namespace StorageText
