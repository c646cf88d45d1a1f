#pragma once

#include <QDialog>
#include <cstdint>

#include "image/image_buffer.h"

namespace tarvex {

class CHexEdit;

// Dialog 133: asks where the bytes of a BIN file belong.
class CAddressDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAddressDlg(QWidget* parent = nullptr);

    uint32_t Address() const { return m_address; }

  public slots:
    void accept() override;  // OnOK

  private:
    uint32_t m_address = DEFAULT_LOAD_ADDRESS;
    CHexEdit* m_edit;
};

}  // namespace tarvex
