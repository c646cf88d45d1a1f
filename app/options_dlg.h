#pragma once

#include <QDialog>
#include <optional>

#include "job/job_record.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace tarvex {

class CHexEdit;
class CNumberEdit;

inline constexpr const char* MSG_ROLLING_ADDRESS_RANGE =
    QT_TRANSLATE_NOOP("tarvex::COptionsDlg", "滚码地址范围 0x00000000-0xFFFFFFFF");
inline constexpr const char* MSG_ROLLING_ALIGNMENT =
    QT_TRANSLATE_NOOP("tarvex::COptionsDlg", "滚码地址必须4字节对齐");
// %1 the largest initial value, %2 the chosen width in bytes.
inline constexpr const char* MSG_ROLLING_INITIAL_RANGE =
    QT_TRANSLATE_NOOP("tarvex::COptionsDlg", "滚码初值范围 0-%1 (宽度%2字节)");
inline constexpr const char* MSG_ROLLING_STEP_RANGE =
    QT_TRANSLATE_NOOP("tarvex::COptionsDlg", "滚码步进范围 0-%1");
inline constexpr const char* MSG_ROLLING_STEP_ZERO =
    QT_TRANSLATE_NOOP("tarvex::COptionsDlg", "步进为0时,每个芯片都将写入相同的滚码。是否继续?");

// Dialog 136: the rolling-code settings. They are stored, all together, only
// when "确定" passes both checks of the address.
class COptionsDlg : public QDialog {
    Q_OBJECT
  public:
    // `countLimit`: the main window's, for the serial range shown and checked.
    COptionsDlg(RollingCodeSettings& rolling, QWidget* parent = nullptr,
                std::optional<int32_t> countLimit = std::nullopt);

    // The settings of the job file `name`, shown read-only: the job holds them.
    void ShowJobFile(const QString& name);
    // False for a programmer that ignores the rolling code: the range shown says so.
    void SetWritesSerials(bool writes);

  public slots:
    void accept() override;  // OnConfirm

  private slots:
    void OnEnableRolling();
    // The range the fields as they stand give.
    void ShowRange();

  private:
    RollingCodeSettings& m_rolling;
    std::optional<int32_t> m_countLimit;
    bool m_readOnly = false;
    bool m_writesSerials = true;
    QLabel* m_range;
    QCheckBox* m_enable;
    CHexEdit* m_addressEdit;
    CNumberEdit* m_initial;
    CNumberEdit* m_step;
    QComboBox* m_width;
    QComboBox* m_order;
};

}  // namespace tarvex
