#include "player/dialogs/locatebytimestamp.h"

#include <QIntValidator>
#include <QPushButton>

#include <limits>

#include "ui_LocateByTimeStamp.h"

LocateByTimeStamp::LocateByTimeStamp(QWidget* parent) : PlayerDialog(parent), ui(new Ui::LocateByTimeStamp) {
    ui->setupUi(this);
    InitFrame(ui->widgetTittle, ui->btnClose, kCoverFlags);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &LocateByTimeStamp::on_buttonBox_clicked);
    connect(ui->btnClose, &QPushButton::clicked, this, &LocateByTimeStamp::on_btnClose_clicked);
    // The validator keeps letters out; a number above the top that it lets in is taken as typed,
    // and the seek that follows stops at the file's end.
    m_validator = new QIntValidator(0, 0, ui->lineEdit);
    ui->lineEdit->setValidator(m_validator);
    Retranslate();
    SetMax(0);
}

LocateByTimeStamp::~LocateByTimeStamp() {
    delete ui;
}

void LocateByTimeStamp::SetMax(quint64 max) {
    constexpr quint64 kIntMax = quint64(std::numeric_limits<int>::max());
    m_max = int(qMin(max, kIntMax));
    ui->labelUnit->setText(QStringLiteral("( 0 ~ %1 s )").arg(m_max));
    m_validator->setTop(m_max);
}

void LocateByTimeStamp::GetSeconds(int& seconds) const {
    bool ok = false;
    const quint64 value = ui->lineEdit->text().toULongLong(&ok);
    // Held at the largest int rather than wrapped: ten digits may be typed when the top has ten.
    constexpr quint64 kIntMax = quint64(std::numeric_limits<int>::max());
    seconds = ok ? int(qMin(value, kIntMax)) : 0;
}

void LocateByTimeStamp::on_buttonBox_clicked(QAbstractButton* button) {
    if (button == ui->buttonBox->button(QDialogButtonBox::Cancel)) {
        done(0);
        return;
    }
    if (button == ui->buttonBox->button(QDialogButtonBox::Ok)) done(1);
}

void LocateByTimeStamp::on_btnClose_clicked() {
    done(0);
}

void LocateByTimeStamp::Retranslate() {
    ui->labelTittle->setText(tr("local_time_stamp"));
    ui->labelTip->setText(tr("enter_time"));
    if (QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok)) ok->setText(tr("OK"));
    if (QPushButton* cancel = ui->buttonBox->button(QDialogButtonBox::Cancel)) cancel->setText(tr("Cancel"));
}
