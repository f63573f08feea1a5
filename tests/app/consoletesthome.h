// The folders a console test runs in: a program folder with the built language files, and the
// user's configuration, runtime, temporary and log folders inside the test's own folder, with an
// instance scope of its own so that its guard and stop channel never meet another run's; and the
// console's look (language, font, style sheet) for tests of what shows whole.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <unistd.h>

#include "VantelInfraAPI/customization.h"
#include "VantelInfraAPI/testseams.h"

namespace consoletest {

// Copies the built language files into <dir>/prog/Languages and makes that folder the program's
// folder. Its path, or empty when a file could not be copied.
inline QString MakeProgramDir(const QTemporaryDir& dir) {
    const QString prog = dir.filePath(QStringLiteral("prog"));
    const QString bin = qEnvironmentVariable("VANTEL_BIN_DIR");
    QDir().mkpath(prog + QStringLiteral("/Languages"));
    for (const char* f : {"English.qm", "Chinese.qm", "languages.ini"})
        if (!QFile::copy(bin + QStringLiteral("/Languages/") + QLatin1String(f),
                         prog + QStringLiteral("/Languages/") + QLatin1String(f)))
            return QString();
    INFRA::TestSeams::SetProgramDir(prog);
    return prog;
}

// Points the configuration, runtime (made private), temporary and log folders into dir, and
// gives this run the instance scope "<tag>-<pid>".
inline void UsePrivateFolders(const QTemporaryDir& dir, const char* tag) {
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("TMPDIR", dir.path().toLocal8Bit());
    qputenv("VANTEL_INSTANCE_SCOPE", QByteArray(tag) + '-' + QByteArray::number(getpid()));
    qputenv("VANTEL_LOG_DIR", dir.filePath(QStringLiteral("logs")).toLocal8Bit());
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
}

// Rows of the tray icon's activations ("reason") and whether each shows the hidden window
// ("shown"): a click or a double click does, the context menu and a middle click do not.
inline void TrayActivationRows() {
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("shown");
    QTest::newRow("click") << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
}

// The console's look for as long as it lives: a built language (none for an empty name), the
// console's font and its style sheet with its colours.
class ConsoleLook {
public:
    explicit ConsoleLook(const QString& language) {
        if (!language.isEmpty()) {
            const QString qm = qEnvironmentVariable("VANTEL_BIN_DIR") + "/Languages/" + language + ".qm";
            translated = translator.load(qm) && QCoreApplication::installTranslator(&translator);
        }
        font = QApplication::font();
        QApplication::setFont(INFRA::Customization::GetFont());
        QString qss;
        for (const char* name : {"default.qss", "picture.qss"}) {
            QFile f(qEnvironmentVariable("VANTEL_SOURCE_DIR") + "/resources/KestoServer/qss/" + name);
            styled = f.open(QIODevice::ReadOnly) && styled;
            qss += QString::fromUtf8(f.readAll());
        }
        const QMap<QString, QColor> colors = INFRA::Customization::GetUxColor();
        for (auto it = colors.begin(); it != colors.end(); ++it) qss.replace('#' + it.key() + '#', it.value().name());
        qApp->setStyleSheet(qss);
    }
    ~ConsoleLook() {
        QCoreApplication::removeTranslator(&translator);
        qApp->setStyleSheet(QString());
        QApplication::setFont(font);
    }
    bool translated = false;
    bool styled = true;

private:
    QTranslator translator;
    QFont font;
};

}  // namespace consoletest
