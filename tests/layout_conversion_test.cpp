#include <gtest/gtest.h>

#include "conversion/layout_conversion.h"
#include "test_support.h"

namespace {

std::string Convert(const std::string& before, LayoutOutcome expected) {
    IniFile file = ParseIniFile(before);
    EXPECT_EQ(ConvertLayout(file), expected);
    return SerializeIniFile(file);
}

TEST(LayoutConversion, MovesThreeCompleteEntries) {
    const std::string before =
        "[Settings]\r\nColumn1=100\r\nColumn2=200\r\nColumn3=300\r\nFont=Arial\r\n"
        "[General]\r\nCount=3\r\n"
        "Name0=Notepad\r\nEditor0=C:\\Windows\\notepad.exe\r\nParam0=/a\r\nMode0=1\r\nType0=txt\r\n"
        "Name1=Paint\r\nEditor1=mspaint.exe\r\nParam1=\r\nMode1=2\r\nType1=bmp\r\n"
        "Name2=Calc\r\nEditor2=calc.exe\r\nParam2=-x\r\nMode2=-3\r\nType2=\r\n";
    EXPECT_EQ(Convert(before, LayoutOutcome::Converted),
              "[Settings]\r\nFont=Arial\r\n"
              "[General]\r\nCount=3\r\n"
              "\r\n[Program0]\r\nName=Notepad\r\nPath=C:\\Windows\\notepad.exe\r\nParam=/a\r\nMode=1\r\nType=txt\r\n"
              "\r\n[Program1]\r\nName=Paint\r\nPath=mspaint.exe\r\nParam=\r\nMode=2\r\nType=bmp\r\n"
              "\r\n[Program2]\r\nName=Calc\r\nPath=calc.exe\r\nParam=-x\r\nMode=-3\r\nType=\r\n");
}

}  // namespace
