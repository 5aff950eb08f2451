#pragma once

// The About box: program name, version and the data-access library's version text.

#include <string>

#include <QDialog>

class TAboutBox final : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutBox(const std::string &adoVersion, QWidget *parent = nullptr);

protected:
    // Esc does nothing here; only OK and the title bar's close button close the box.
    void keyPressEvent(QKeyEvent *event) override;
};
