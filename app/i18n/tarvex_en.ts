<?xml version='1.0' encoding='utf-8'?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CoreText</name>
    <message>
        <source>信息</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>加载文件失败</source>
        <translation>The file could not be loaded</translation>
    </message>
    <message>
        <source>不支持此类型文件,文件类型必须为".hex/.bin"!</source>
        <translation>This type of file is not supported; the file must be ".hex/.bin"!</translation>
    </message>
    <message>
        <source>地址范围 0x00000000-0xFFFFFFFF</source>
        <translation>Address range 0x00000000-0xFFFFFFFF</translation>
    </message>
    <message>
        <source>文件数据下载完毕</source>
        <translation>The file data has been downloaded</translation>
    </message>
    <message>
        <source>数据校验错误</source>
        <translation>Data verification error</translation>
    </message>
    <message>
        <source>文件过大,不能超过2088960字节</source>
        <translation>The file is too large; it cannot exceed 2088960 bytes</translation>
    </message>
    <message>
        <source>下载已取消,编程器中已没有完整的作业</source>
        <translation>Download cancelled. The programmer now holds no complete job.</translation>
    </message>
    <message>
        <source>固件更新完成</source>
        <translation>The firmware has been updated</translation>
    </message>
    <message>
        <source>固件已经是最新版本,是否继续更新固件?</source>
        <translation>The firmware is already the newest version. Update it anyway?</translation>
    </message>
    <message>
        <source>此版本未包含编程器固件</source>
        <translation>This build does not contain the programmer firmware</translation>
    </message>
    <message>
        <source>版本信息读取失败</source>
        <translation>Reading the version failed</translation>
    </message>
    <message>
        <source>数据上传失败</source>
        <translation>Data upload failed</translation>
    </message>
    <message>
        <source>数据下载失败</source>
        <translation>Data download failed</translation>
    </message>
    <message>
        <source>固件更新失败</source>
        <translation>Firmware update failed</translation>
    </message>
    <message>
        <source>%1 错误码:%2</source>
        <translation>%1, error code %2</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Series</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>次数</source>
        <translation>Limit</translation>
    </message>
    <message>
        <source>已编</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>长度</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>选项</source>
        <translation>Rolling code</translation>
    </message>
    <message>
        <source>读保护</source>
        <translation>Read protect</translation>
    </message>
    <message>
        <source>校验数据</source>
        <translation>Verify</translation>
    </message>
    <message>
        <source>重启运行</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>擦除全片</source>
        <translation>Erase all</translation>
    </message>
    <message>
        <source>擦除扇区</source>
        <translation>Erase used</translation>
    </message>
    <message>
        <source>编程次数</source>
        <translation>Count limit</translation>
    </message>
    <message>
        <source>锁死芯片</source>
        <translation>Lock chip</translation>
    </message>
    <message>
        <source>地址:%1 起始:%2 数值:%3 步进:%4</source>
        <translation>Addr:%1 Start:%2 Value:%3 Step:%4</translation>
    </message>
</context>
<context>
    <name>ProgressReadout</name>
    <message>
        <source>%1  剩余 %2</source>
        <translation>%1  %2 left</translation>
    </message>
</context>
<context>
    <name>tarvex::CAboutDlg</name>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>版权所有 (C) 2026 Tarvex</source>
        <translation>Copyright (C) 2026 Tarvex</translation>
    </message>
</context>
<context>
    <name>tarvex::CAddressDlg</name>
    <message>
        <source>起始地址</source>
        <translation>Start address</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>起始地址:</source>
        <translation>Address:</translation>
    </message>
</context>
<context>
    <name>tarvex::CBatchDlg</name>
    <message>
        <source>(无)</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source>批量编程</source>
        <translation>Batch programming</translation>
    </message>
    <message>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>版本</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>作业</source>
        <translation>Job</translation>
    </message>
    <message>
        <source>进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>文件: %1</source>
        <translation>File: %1</translation>
    </message>
    <message>
        <source>全部编程</source>
        <translation>Program all</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>无法打开: 没有访问权限?</source>
        <translation>Cannot open: no access?</translation>
    </message>
    <message>
        <source>编程中...</source>
        <translation>Programming...</translation>
    </message>
    <message>
        <source> (已拔出)</source>
        <translation> (unplugged)</translation>
    </message>
    <message>
        <source>%1 台成功, %2 台失败</source>
        <translation>%1 succeeded, %2 failed</translation>
    </message>
</context>
<context>
    <name>tarvex::CFirmwareDlg</name>
    <message>
        <source>固件</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>更新固件</source>
        <translation>Update</translation>
    </message>
</context>
<context>
    <name>tarvex::CManualDlg</name>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>引脚定义</source>
        <translation>Pins</translation>
    </message>
    <message>
        <source>LED定义</source>
        <translation>LEDs</translation>
    </message>
    <message>
        <source>1:蓝闪烁:正在连接目标器件</source>
        <translation>1:Blue blinks: finding target</translation>
    </message>
    <message>
        <source>2:红闪烁:正在下载数据</source>
        <translation>2:Red blinks: downloading</translation>
    </message>
    <message>
        <source>3:蓝常亮:下载完成</source>
        <translation>3:Blue steady: done</translation>
    </message>
    <message>
        <source>4:红常亮:下载失败</source>
        <translation>4:Red steady: failed</translation>
    </message>
    <message>
        <source>5:红蓝闪烁:下载次数限制</source>
        <translation>5:Red+blue blink: limit reached</translation>
    </message>
    <message>
        <source>技术支持</source>
        <translation>Technical support</translation>
    </message>
</context>
<context>
    <name>tarvex::COptionsDlg</name>
    <message>
        <source>选项</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>滚码编程</source>
        <translation>Rolling code</translation>
    </message>
    <message>
        <source>使能</source>
        <translation>Enable</translation>
    </message>
    <message>
        <source>地址:0x</source>
        <translation>Addr:0x</translation>
    </message>
    <message>
        <source>初值:</source>
        <translation>Start:</translation>
    </message>
    <message>
        <source>步进:</source>
        <translation>Step:</translation>
    </message>
    <message>
        <source>宽度:</source>
        <translation>Size:</translation>
    </message>
    <message>
        <source>类型:</source>
        <translation>Type:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>小端模式</source>
        <translation>Little</translation>
    </message>
    <message>
        <source>大端模式</source>
        <translation>Big</translation>
    </message>
    <message>
        <source>滚码地址范围 0x00000000-0xFFFFFFFF</source>
        <translation>Rolling-code address range 0x00000000-0xFFFFFFFF</translation>
    </message>
    <message>
        <source>滚码地址必须4字节对齐</source>
        <translation>The rolling-code address must be aligned to 4 bytes</translation>
    </message>
</context>
<context>
    <name>tarvex::CTarvexDlg</name>
    <message>
        <source>文件(F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>打开(&amp;O)</source>
        <translation>&amp;Open</translation>
    </message>
    <message>
        <source>工具(T)</source>
        <translation>&amp;Tools</translation>
    </message>
    <message>
        <source>选项(&amp;O)</source>
        <translation>&amp;Options</translation>
    </message>
    <message>
        <source>语言(&amp;L)</source>
        <translation>&amp;Language</translation>
    </message>
    <message>
        <source>跟随系统</source>
        <translation>As the system</translation>
    </message>
    <message>
        <source>中文</source>
        <extracomment>The language's own name, shown as is in every language.</extracomment>
        <translation>中文</translation>
    </message>
    <message>
        <source>English</source>
        <extracomment>The language's own name, shown as is in every language.</extracomment>
        <translation>English</translation>
    </message>
    <message>
        <source>帮助(H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>手册(&amp;U)</source>
        <translation>&amp;Manual</translation>
    </message>
    <message>
        <source>固件(&amp;U)</source>
        <translation>&amp;Firmware</translation>
    </message>
    <message>
        <source>关于(&amp;A)</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>打开...</source>
        <translation>Open...</translation>
    </message>
    <message>
        <source>设备:</source>
        <translation>Unit:</translation>
    </message>
    <message>
        <source>系列:</source>
        <translation>MCU:</translation>
    </message>
    <message>
        <source>编程...</source>
        <translation>Program...</translation>
    </message>
    <message>
        <source>擦除...</source>
        <translation>Erase...</translation>
    </message>
    <message>
        <source>读保护</source>
        <translation>Protect</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Verify</translation>
    </message>
    <message>
        <source>重启运行</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>擦除全片</source>
        <translation>Erase all</translation>
    </message>
    <message>
        <source>擦除扇区</source>
        <translation>Erase used</translation>
    </message>
    <message>
        <source>编程次数</source>
        <translation>Limit</translation>
    </message>
    <message>
        <source>锁死芯片</source>
        <translation>Lock chip</translation>
    </message>
    <message>
        <source>项目</source>
        <translation>Item</translation>
    </message>
    <message>
        <source>信息</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>界面语言将在下次启动时更改。</source>
        <translation>The language changes at the next start.</translation>
    </message>
    <message>
        <source>正在编程,确定要退出吗?</source>
        <translation>The programmer is being written. Quit anyway?</translation>
    </message>
    <message>
        <source>所有文件(*.*)|*.*|hex文件(*.hex)|*.hex|bin文件(*.bin)|*.bin|elf文件(*.elf *.axf *.out)|*.elf *.axf *.out|srec文件(*.srec *.s19 *.s28 *.s37 *.mot)|*.srec *.s19 *.s28 *.s37 *.mot|</source>
        <translation>All files(*.*)|*.*|HEX files(*.hex)|*.hex|BIN files(*.bin)|*.bin|ELF files(*.elf *.axf *.out)|*.elf *.axf *.out|S-record files(*.srec *.s19 *.s28 *.s37 *.mot)|*.srec *.s19 *.s28 *.s37 *.mot|</translation>
    </message>
    <message>
        <source>锁死芯片后,将不能恢复!</source>
        <translation>Once the chip is locked, it cannot be restored!</translation>
    </message>
    <message>
        <source>批量编程...</source>
        <translation>&amp;Batch programming...</translation>
    </message>
    <message>
        <source>作业记录无法写入: %1</source>
        <translation>The job log cannot be written: %1</translation>
    </message>
</context>
</TS>