#pragma once

// The jobs' texts that are put together from parts: the numbered failures'
// prefixes and their format, the job view's labels, the option names of its
// "设置" row and the format of its "选项" row. The window translates them by
// these names (firmware/core_texts.h lists them all).
namespace tarvex {

// "<prefix> 错误码:NN"
inline constexpr const char* FAILURE_FORMAT = "%s 错误码:%02d";
inline constexpr const char* MSG_VERSION_READ_FAILED = "版本信息读取失败";
inline constexpr const char* MSG_UPLOAD_FAILED = "数据上传失败";
inline constexpr const char* MSG_DOWNLOAD_FAILED = "数据下载失败";
inline constexpr const char* MSG_FIRMWARE_UPDATE_FAILED = "固件更新失败";

inline constexpr const char* VIEW_LABEL_NAME = "名称";
inline constexpr const char* VIEW_LABEL_SERIES = "类型";
inline constexpr const char* VIEW_LABEL_OPTIONS = "设置";
inline constexpr const char* VIEW_LABEL_LIMIT = "次数";
inline constexpr const char* VIEW_LABEL_PROGRAMMED = "已编";
inline constexpr const char* VIEW_LABEL_ADDRESS = "地址";
inline constexpr const char* VIEW_LABEL_LENGTH = "长度";
inline constexpr const char* VIEW_LABEL_TIME = "时间";
inline constexpr const char* VIEW_LABEL_ROLLING = "选项";
// The one row of a programmer whose record lacks its mark (erased storage).
inline constexpr const char* VIEW_LABEL_JOB = "作业";
inline constexpr const char* VIEW_NO_JOB = "编程器中没有作业";

// The "设置" row joins these, each after a '|'.
inline constexpr char VIEW_FLAG_SEPARATOR = '|';
inline constexpr const char* VIEW_FLAG_READ_PROTECT = "读保护";
inline constexpr const char* VIEW_FLAG_VERIFY = "校验数据";
inline constexpr const char* VIEW_FLAG_RESTART = "重启运行";
inline constexpr const char* VIEW_FLAG_FULL_ERASE = "擦除全片";
inline constexpr const char* VIEW_FLAG_SECTOR_ERASE = "擦除扇区";
inline constexpr const char* VIEW_FLAG_COUNT_LIMIT = "编程次数";
inline constexpr const char* VIEW_FLAG_LOCK_CHIP = "锁死芯片";

inline constexpr const char* VIEW_ROLLING_FORMAT = "地址:0x%x 起始:%d 数值:%d 步进:%d";

}  // namespace tarvex
