<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CoreText</name>
    <message>
        <source>文件不存在</source>
        <translation>file not found</translation>
    </message>
    <message>
        <source>没有读取权限</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>不是普通文件</source>
        <translation>not a regular file</translation>
    </message>
    <message>
        <source>读取错误</source>
        <translation>read error</translation>
    </message>
    <message>
        <source>HEX格式错误</source>
        <translation>HEX format error</translation>
    </message>
    <message>
        <source>HEX格式错误: 没有文件结束记录</source>
        <translation>HEX format error: no end-of-file record</translation>
    </message>
    <message>
        <source>HEX校验和错误</source>
        <translation>HEX checksum error</translation>
    </message>
    <message>
        <source>S-record格式错误</source>
        <translation>S-record format error</translation>
    </message>
    <message>
        <source>S-record校验和错误</source>
        <translation>S-record checksum error</translation>
    </message>
    <message>
        <source>S-record记录数(S5/S6)与数据记录不符</source>
        <translation>S-record count (S5/S6) differs from the data records</translation>
    </message>
    <message>
        <source>S-record数据与前面的记录重叠</source>
        <translation>S-record data over bytes of an earlier record</translation>
    </message>
    <message>
        <source>不是ELF文件</source>
        <translation>not an ELF file</translation>
    </message>
    <message>
        <source>64位ELF文件(只能加载32位ARM可执行文件)</source>
        <translation>64-bit ELF file (only 32-bit ARM executables load)</translation>
    </message>
    <message>
        <source>大端ELF文件(只能加载小端ARM可执行文件)</source>
        <translation>big-endian ELF file (only little-endian ARM executables load)</translation>
    </message>
    <message>
        <source>ELF文件头损坏</source>
        <translation>damaged ELF header</translation>
    </message>
    <message>
        <source>ELF文件不是可执行文件</source>
        <translation>the ELF file is not an executable</translation>
    </message>
    <message>
        <source>ELF文件不是ARM程序</source>
        <translation>the ELF file is not for ARM</translation>
    </message>
    <message>
        <source>ELF文件头或段超出文件末尾</source>
        <translation>an ELF header or segment lies beyond the end of the file</translation>
    </message>
    <message>
        <source>ELF文件没有可加载的段</source>
        <translation>the ELF file has no loadable segment</translation>
    </message>
    <message>
        <source>ELF可加载段互相重叠</source>
        <translation>ELF loadable segments overlap</translation>
    </message>
    <message>
        <source>段超出32位地址空间</source>
        <translation>a segment runs past the end of the 32-bit address space</translation>
    </message>
    <message>
        <source>地址低于加载地址</source>
        <translation>address below the load address</translation>
    </message>
    <message>
        <source>映像超过1 MB</source>
        <translation>image over 1 MB</translation>
    </message>
    <message>
        <source>%1,第%2行</source>
        <translation>%1 at line %2</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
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
    <message>
        <source>Tarvex 版本:%1</source>
        <translation>Tarvex version:%1</translation>
    </message>
    <message>
        <source>编程器版本:%1</source>
        <translation>Programmer version:%1</translation>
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
        <source>全部编程(&amp;A)</source>
        <translation>Program &amp;all</translation>
    </message>
    <message>
        <source>关闭(&amp;C)</source>
        <translation>&amp;Close</translation>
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
    <message>
        <source>(不完整)</source>
        <translation>(incomplete)</translation>
    </message>
    <message>
        <source>停止(&amp;S)</source>
        <translation>&amp;Stop</translation>
    </message>
    <message>
        <source>正在停止...</source>
        <translation>Stopping...</translation>
    </message>
    <message>
        <source>编程器正忙</source>
        <translation>The programmer is busy</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial numbers</translation>
    </message>
    <message>
        <source>无法打开: %1</source>
        <translation>Cannot open: %1</translation>
    </message>
    <message>
        <source>原因不明</source>
        <translation>no reason given</translation>
    </message>
    <message>
        <source>;没有访问权限?请安装 udev 规则 70-tarvex.rules(见 README),再重新插上编程器</source>
        <translation>; no access? Install the udev rule 70-tarvex.rules (see README) and plug the programmer in again</translation>
    </message>
    <message>
        <source>(已拔出)</source>
        <translation>(unplugged)</translation>
    </message>
    <message>
        <source>重做失败的(&amp;R)</source>
        <translation>&amp;Redo failed</translation>
    </message>
    <message>
        <source>已停止 %p%</source>
        <translation>stopped %p%</translation>
    </message>
    <message>
        <source>, %1 台已停止</source>
        <translation>, %1 stopped</translation>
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
    <message>
        <source>固件版本:%1</source>
        <translation>Firmware:%1</translation>
    </message>
    <message>
        <source>将写入:%1</source>
        <translation>Writes:%1</translation>
    </message>
</context>
<context>
    <name>tarvex::CLedgerDlg</name>
    <message>
        <source>已预留</source>
        <translation>reserved</translation>
    </message>
    <message>
        <source>已编程</source>
        <translation>prepared</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>cancelled</translation>
    </message>
    <message>
        <source> (来自作业记录)</source>
        <translation> (from the job log)</translation>
    </message>
    <message>
        <source>与 #%1 字节顺序不同</source>
        <translation>other byte order than #%1</translation>
    </message>
    <message>
        <source>与 #%1 重复, 从 %2 起</source>
        <translation>repeats #%1 from %2 on</translation>
    </message>
    <message>
        <source> (允许)</source>
        <translation> (allowed)</translation>
    </message>
    <message>
        <source>序列号记录</source>
        <translation>Issued serials</translation>
    </message>
    <message>
        <source>序列号账本: %1</source>
        <translation>Serial ledger: %1</translation>
    </message>
    <message>
        <source>序列号账本 (作业 %2 指定, 其编程记录在此): %1</source>
        <translation>Serial ledger (named by the job %2; its runs are recorded here): %1</translation>
    </message>
    <message>
        <source>全部作业</source>
        <translation>All jobs</translation>
    </message>
    <message>
        <source>全部地址 (例如 08004000)</source>
        <translation>All addresses (e.g. 08004000)</translation>
    </message>
    <message>
        <source>作业(&amp;J):</source>
        <translation>&amp;Job:</translation>
    </message>
    <message>
        <source>滚码地址(&amp;A):</source>
        <translation>Rolling &amp;address:</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>滚码地址</source>
        <translation>Rolling address</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial numbers</translation>
    </message>
    <message>
        <source>工位</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>编程器</source>
        <translation>Programmer</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>作业</source>
        <translation>Job</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>重复</source>
        <translation>Repeats</translation>
    </message>
    <message>
        <source>刷新(&amp;R)</source>
        <translation>&amp;Reload</translation>
    </message>
    <message>
        <source>关闭(&amp;C)</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>还没有发出任何序列号</source>
        <translation>No serial numbers issued yet</translation>
    </message>
    <message>
        <source>序列号账本无法读取: %1</source>
        <translation>The serial ledger cannot be read: %1</translation>
    </message>
    <message>
        <source>滚码地址应为十六进制数</source>
        <translation>The rolling address must be a hexadecimal number</translation>
    </message>
    <message>
        <source> (%1 字节)</source>
        <translation> (%1 bytes)</translation>
    </message>
    <message>
        <source>%1 个范围, %2 个重复</source>
        <translation>%1 ranges, %2 repeating</translation>
    </message>
    <message>
        <source> (只列出最新的 %1 个)</source>
        <translation> (only the newest %1 listed)</translation>
    </message>
    <message>
        <source>; 补记了 %1 个早先作业的结果</source>
        <translation>; recorded %1 outcomes of earlier jobs late</translation>
    </message>
    <message>
        <source>; %1 个结果仍待补记</source>
        <translation>; %1 outcomes still owed</translation>
    </message>
    <message>
        <source>默认账本 (或 postgresql://用户@主机/数据库)</source>
        <translation>The default ledger (or postgresql://user@host/database)</translation>
    </message>
    <message>
        <source>服务器账本的密码 (只保留在内存中)</source>
        <translation>The server ledger's password (kept in memory only)</translation>
    </message>
    <message>
        <source>使用(&amp;U)</source>
        <translation>&amp;Use</translation>
    </message>
    <message>
        <source>账本(&amp;L):</source>
        <translation>&amp;Ledger:</translation>
    </message>
    <message>
        <source>工作站名称(&amp;S):</source>
        <translation>&amp;Station name:</translation>
    </message>
    <message>
        <source>工作站名称应为 1 到 %1 个字符, 不含控制字符, 不能只有空格</source>
        <translation>A station name is 1 to %1 characters, without control characters, and not only spaces</translation>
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
    <message>
        <source>联系方式:</source>
        <translation>Link:</translation>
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
    <message>
        <source>滚码初值范围 0-%1 (宽度%2字节)</source>
        <translation>Rolling-code initial value range 0-%1 (%2 bytes wide)</translation>
    </message>
    <message>
        <source>滚码步进范围 0-%1</source>
        <translation>Rolling-code step range 0-%1</translation>
    </message>
    <message>
        <source>步进为0时,每个芯片都将写入相同的滚码。是否继续?</source>
        <translation>With a step of 0, every chip gets the same code. Go on?</translation>
    </message>
    <message>
        <source>1 字节</source>
        <translation>1 Byte</translation>
    </message>
    <message>
        <source>2 字节</source>
        <translation>2 Bytes</translation>
    </message>
    <message>
        <source>3 字节</source>
        <translation>3 Bytes</translation>
    </message>
    <message>
        <source>4 字节</source>
        <translation>4 Bytes</translation>
    </message>
    <message>
        <source>序列号: 不使用滚码</source>
        <translation>Serial numbers: no rolling code</translation>
    </message>
    <message>
        <source>序列号: %1</source>
        <translation>Serial numbers: %1</translation>
    </message>
    <message>
        <source>选项 - %1 (只读)</source>
        <translation>Options - %1 (read-only)</translation>
    </message>
</context>
<context>
    <name>tarvex::CStationView</name>
    <message>
        <source>自动编程</source>
        <translation>Prepare on plug-in</translation>
    </message>
    <message>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>标识</source>
        <translation>Identity</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial numbers</translation>
    </message>
    <message>
        <source>文件: %1</source>
        <translation>File: %1</translation>
    </message>
    <message>
        <source>无法打开: %1</source>
        <translation>Cannot open: %1</translation>
    </message>
    <message>
        <source>序列号已用完</source>
        <translation>Serial numbers used up</translation>
    </message>
    <message>
        <source>已停止: 作业被拒绝</source>
        <translation>Stopped: the job was refused</translation>
    </message>
    <message>
        <source>编程器正忙</source>
        <translation>The programmer is busy</translation>
    </message>
    <message>
        <source>等待</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>编程中 %1%</source>
        <translation>Preparing %1 %</translation>
    </message>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>失败: %1</source>
        <translation>Failed: %1</translation>
    </message>
    <message>
        <source>已连接 %1 台编程器;已编程 %2 台,失败 %3 台,等待 %4 台</source>
        <translation>%1 programmers attached; %2 prepared, %3 failed, %4 waiting</translation>
    </message>
    <message>
        <source>正在停止...</source>
        <translation>Stopping...</translation>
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
        <source>帮助(H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>手册(&amp;U)</source>
        <translation>&amp;Manual</translation>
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
        <source>项目</source>
        <translation>Item</translation>
    </message>
    <message>
        <source>信息</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>正在编程,确定要退出吗?</source>
        <translation>The programmer is being written. Quit anyway?</translation>
    </message>
    <message>
        <source>锁死芯片后,将不能恢复!</source>
        <translation>Once the chip is locked, it cannot be restored!</translation>
    </message>
    <message>
        <source>作业记录无法写入: %1</source>
        <translation>The job log cannot be written: %1</translation>
    </message>
    <message>
        <source>映像文件(*.hex *.bin *.elf *.axf *.out *.srec *.s19 *.s28 *.s37 *.mot)|*.hex *.bin *.elf *.axf *.out *.srec *.s19 *.s28 *.s37 *.mot|所有文件(*.*)|*.*|hex文件(*.hex)|*.hex|bin文件(*.bin)|*.bin|elf文件(*.elf *.axf *.out)|*.elf *.axf *.out|srec文件(*.srec *.s19 *.s28 *.s37 *.mot)|*.srec *.s19 *.s28 *.s37 *.mot|</source>
        <translation>Image files(*.hex *.bin *.elf *.axf *.out *.srec *.s19 *.s28 *.s37 *.mot)|*.hex *.bin *.elf *.axf *.out *.srec *.s19 *.s28 *.s37 *.mot|All files(*.*)|*.*|HEX files(*.hex)|*.hex|BIN files(*.bin)|*.bin|ELF files(*.elf *.axf *.out)|*.elf *.axf *.out|S-record files(*.srec *.s19 *.s28 *.s37 *.mot)|*.srec *.s19 *.s28 *.s37 *.mot|</translation>
    </message>
    <message>
        <source>批量编程(&amp;B)...</source>
        <translation>&amp;Batch programming...</translation>
    </message>
    <message>
        <source>跟随系统(&amp;S)</source>
        <translation>As the &amp;system</translation>
    </message>
    <message>
        <source>中文(&amp;Z)</source>
        <extracomment>The language&apos;s own name, shown as is in every language.</extracomment>
        <translation>中文(&amp;Z)</translation>
    </message>
    <message>
        <source>English(&amp;E)</source>
        <extracomment>The language&apos;s own name, shown as is in every language.</extracomment>
        <translation>&amp;English</translation>
    </message>
    <message>
        <source>固件(&amp;F)</source>
        <translation>&amp;Firmware</translation>
    </message>
    <message>
        <source>作业</source>
        <translation>Job</translation>
    </message>
    <message>
        <source>打开作业(&amp;J)...</source>
        <translation>Open &amp;job...</translation>
    </message>
    <message>
        <source>保存作业(&amp;S)...</source>
        <translation>&amp;Save job...</translation>
    </message>
    <message>
        <source>作业文件(*.tarvexjob)|*.tarvexjob|所有文件(*.*)|*.*|</source>
        <translation>Job files(*.tarvexjob)|*.tarvexjob|All files(*.*)|*.*|</translation>
    </message>
    <message>
        <source>无法打开作业: %1</source>
        <translation>The job cannot be opened: %1</translation>
    </message>
    <message>
        <source>作业保存后映像文件已更改: %1</source>
        <translation>The image changed since the job was saved: %1</translation>
    </message>
    <message>
        <source>作业无法保存: %1</source>
        <translation>The job cannot be saved: %1</translation>
    </message>
    <message>
        <source>映像文件在加载后已更改,请重新打开: %1</source>
        <translation>The image file changed after it was loaded; open it again: %1</translation>
    </message>
    <message>
        <source>作业文件的序列号无法预留: %1</source>
        <translation>The job file&apos;s serial numbers cannot be reserved: %1</translation>
    </message>
    <message>
        <source> 序列号:%1</source>
        <translation> Serials:%1</translation>
    </message>
    <message>
        <source>编程次数范围 0-%1</source>
        <translation>Count limit range 0-%1</translation>
    </message>
    <message>
        <source>作业文件在打开后已更改,请重新打开作业: %1</source>
        <translation>The job file has changed since it was opened; open the job again: %1</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serials</translation>
    </message>
    <message>
        <source>序列号无法记录,没有编程: %1</source>
        <translation>The serial numbers cannot be recorded; nothing was programmed: %1</translation>
    </message>
    <message>
        <source>序列号记录未能记下编程结果,下次连接时从作业记录补记: %1</source>
        <translation>The serial ledger could not take the job&apos;s outcome; it is recorded from the job log at the next contact: %1</translation>
    </message>
    <message>
        <source>序列号记录未能记下编程结果,其序列号范围保持已用: %1</source>
        <translation>The serial ledger could not take the job&apos;s outcome; its serial range stays used up: %1</translation>
    </message>
    <message>
        <source>取消(&amp;C)</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>编程(&amp;P)...</source>
        <translation>&amp;Program...</translation>
    </message>
    <message>
        <source>最近打开(&amp;R)</source>
        <translation>&amp;Recent</translation>
    </message>
    <message>
        <source>打开记录文件夹(&amp;L)</source>
        <translation>Open the &amp;log and ledger folder</translation>
    </message>
    <message>
        <source>打开(&amp;O)...</source>
        <translation>&amp;Open...</translation>
    </message>
    <message>
        <source>设备(&amp;D):</source>
        <translation>U&amp;nit:</translation>
    </message>
    <message>
        <source>系列(&amp;M):</source>
        <translation>&amp;MCU:</translation>
    </message>
    <message>
        <source>擦除(&amp;E)...</source>
        <translation>&amp;Erase...</translation>
    </message>
    <message>
        <source>读保护(&amp;R)</source>
        <translation>P&amp;rotect</translation>
    </message>
    <message>
        <source>校验(&amp;V)</source>
        <translation>&amp;Verify</translation>
    </message>
    <message>
        <source>重启运行(&amp;S)</source>
        <translation>Re&amp;start</translation>
    </message>
    <message>
        <source>擦除全片(&amp;A)</source>
        <translation>Erase &amp;all</translation>
    </message>
    <message>
        <source>擦除扇区(&amp;U)</source>
        <translation>Erase &amp;used</translation>
    </message>
    <message>
        <source>编程次数(&amp;L)</source>
        <translation>&amp;Limit</translation>
    </message>
    <message>
        <source>锁死芯片(&amp;K)</source>
        <translation>Loc&amp;k chip</translation>
    </message>
    <message>
        <source>打开映像文件 (%1)</source>
        <translation>Open an image file (%1)</translation>
    </message>
    <message>
        <source>编程 (%1)</source>
        <translation>Program (%1)</translation>
    </message>
    <message>
        <source>清除列表(&amp;C)</source>
        <translation>&amp;Clear the list</translation>
    </message>
    <message>
        <source>文件已不存在,已从最近打开的列表中移除: %1</source>
        <translation>The file is gone; it was removed from the recent files: %1</translation>
    </message>
    <message>
        <source>作业记录: %1</source>
        <translation>Job log: %1</translation>
    </message>
    <message>
        <source>不记录</source>
        <translation>none kept</translation>
    </message>
    <message>
        <source>序列号账本: %1</source>
        <translation>Serial ledger: %1</translation>
    </message>
    <message>
        <source>无法打开文件夹: %1</source>
        <translation>The folder cannot be opened: %1</translation>
    </message>
    <message>
        <source>未找到编程器</source>
        <translation>No programmer found</translation>
    </message>
    <message>
        <source>作业 %1 · %2</source>
        <translation>Job %1 · %2</translation>
    </message>
    <message>
        <source>序列号记录(&amp;N)...</source>
        <translation>Issued &amp;serials...</translation>
    </message>
    <message>
        <source>自动编程</source>
        <translation>Prepare on plug-in</translation>
    </message>
    <message>
        <source>作业(J)</source>
        <translation>&amp;Job</translation>
    </message>
    <message>
        <source>自动编程(&amp;A)</source>
        <translation>Prepare on plug-&amp;in</translation>
    </message>
    <message>
        <source>每台插上的编程器都编程一次当前作业</source>
        <translation>Every programmer plugged in is prepared once with the current job</translation>
    </message>
</context>
<context>
    <name>tarvex::LoadedInfo</name>
    <message>
        <source>%1 %2–%3 · %4 字节 · CRC-32 %5</source>
        <extracomment>%1 type (HEX, BIN, ELF, SREC), %2 first and %3 last address, %4 the length in bytes, %5 the CRC-32.</extracomment>
        <translation>%1 %2–%3 · %4 bytes · CRC-32 %5</translation>
    </message>
    <message>
        <source>作业不写序列号</source>
        <translation>the job writes no serial numbers</translation>
    </message>
    <message>
        <source>下一序列号 %1</source>
        <translation>next serials %1</translation>
    </message>
</context>
<context>
    <name>tarvex::SerialText</name>
    <message>
        <source>无 (编程次数 %1)</source>
        <translation>none (count limit %1)</translation>
    </message>
    <message>
        <source>%1 (每个芯片相同)</source>
        <translation>%1 (every chip)</translation>
    </message>
    <message>
        <source>%1, %2, … (不限)</source>
        <translation>%1, %2, … (no limit)</translation>
    </message>
    <message>
        <source> (步进 %1)</source>
        <translation> (step %1)</translation>
    </message>
    <message>
        <source>滚码 %1 超出 %2 字节宽度能容纳的 0-%3,会回绕重复</source>
        <translation>The serial numbers %1 do not fit a %2-byte rolling code (0-%3): they would wrap and repeat</translation>
    </message>
    <message>
        <source>滚码 %1 超出最大值 %2</source>
        <translation>The serial numbers %1 go beyond the largest number %2</translation>
    </message>
    <message>
        <source>多台编程器使用步进不为0的滚码时必须设置编程次数,否则各台的序列号无法分开</source>
        <translation>A rolling code with a step other than 0 on several programmers needs a count limit, or their serial numbers cannot be kept apart</translation>
    </message>
    <message>
        <source>编程次数不能小于0</source>
        <translation>The count limit cannot be below 0</translation>
    </message>
    <message>
        <source>滚码地址 %1 处的映像数据不是 0xFF,滚码会覆盖每个芯片上的固件</source>
        <translation>The image holds its own bytes at the rolling-code address %1 (not 0xFF): the code would overwrite the firmware on every chip</translation>
    </message>
    <message>
        <source>序列号 %1 (滚码地址 %2) 与已发出的序列号重复:</source>
        <translation>The serial numbers %1 (rolling code at %2) repeat numbers already issued:</translation>
    </message>
    <message>
        <source>%1: %2 在 %3 上为 %4 发出, 从 %5 起重复</source>
        <translation>%1: issued %2 on %3 for %4, repeated from %5 on</translation>
    </message>
    <message>
        <source>另有 %1 个范围</source>
        <translation>and %1 more ranges</translation>
    </message>
    <message>
        <source>是否仍要编程?</source>
        <translation>Program anyway?</translation>
    </message>
    <message>
        <source>此编程器不写入序列号</source>
        <translation>This programmer does not write serial numbers</translation>
    </message>
    <message>
        <source>没有编程次数限制: 滚码地址 %1 的序列号 %2 直到其范围的末尾都将被预留。是否继续?</source>
        <translation>No count limit: every serial number %2 at rolling address %1 up to the end of its range will be reserved. Go on?</translation>
    </message>
    <message>
        <source>%1: %2 在 %3 上为 %4 发出, 字节顺序不同</source>
        <translation>%1: issued %2 on %3 for %4, in the other byte order</translation>
    </message>
</context>
</TS>
