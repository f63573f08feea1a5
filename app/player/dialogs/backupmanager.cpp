/*
 * Sets up the backup manager window: two four-column tables, one for backups in progress and one
 * for finished ones, whose header texts Retranslate fills. The close button only hides the window,
 * so the tables keep their rows.
 */
#include "player/dialogs/backupmanager.h"

#include <QHeaderView>
#include <QPushButton>

#include "ui_BackupManager.h"

BackupManager::BackupManager(QWidget* parent) : PlayerDialog(parent), ui(new Ui::BackupManager) {
    ui->setupUi(this);
    InitFrame(ui->widgetTittle, ui->btnClose, kWindowFlags);
    connect(ui->btnClose, &QPushButton::clicked, this, &BackupManager::on_btnClose_clicked);
    // Both tables get four columns, with the name and time columns widened. Only the in-progress
    // table is made read-only, with whole-row and multi-row selection and headers that do not
    // react to clicks.
    for (QTableWidget* table : {ui->tableWidgetIng, ui->tableWidgetDone}) {
        table->setColumnCount(4);
        table->setColumnWidth(0, 300);
        table->setColumnWidth(1, 160);
    }
    ui->tableWidgetIng->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->tableWidgetIng->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->tableWidgetIng->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui->tableWidgetIng->horizontalHeader()->setSectionsClickable(false);
    Retranslate();
}

BackupManager::~BackupManager() {
    delete ui;
}

void BackupManager::on_btnClose_clicked() {
    hide();
}

void BackupManager::Retranslate() {
    // Only the headers: the title, the buttons and the tabs keep the form's texts ("size" is no key).
    const QString size = QStringLiteral("size");
    ui->tableWidgetIng->setHorizontalHeaderLabels({tr("name"), tr("time"), size, tr("progress")});
    ui->tableWidgetDone->setHorizontalHeaderLabels({tr("name"), tr("time"), size, tr("result")});
}
