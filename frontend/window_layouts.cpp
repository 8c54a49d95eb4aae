#include "window_layouts.hpp"

namespace blevox {

MainWindowLayout MainLayout()
{
    return {"BLEVOX - Converts FSFS/AF99 MDLs for BMP Textures",
            5496,
            3912,
            {"Drive1", 120, 600, 2412, 288, 0, "", "Drive"},
            {"Dir1", 120, 1080, 2412, 2232, 0, "", "Folders"},
            {"File1", 2880, 600, 2412, 2760, 0, "", "MDL files"},
            {"Command1", 2160, 3480, 1092, 372, 12, "EXIT", "Exit"},
            {"Label1", 1200, 0, 3132, 492, 9.6,
             "Highlight the desired MDL file, then     Double-Click it or press Enter."}};
}

NoticeLayout HighLayout()
{
    return {3744, 1212, {"Command1", 1320, 720, 972, 372, 12, "OK"},
            {{"Label1", 360, 120, 3252, 372, 12, "PLEASE HIGHLIGHT A FILE."}}};
}

NoticeLayout NobmpLayout()
{
    return {3816, 1416, {"Command1", 1320, 840, 972, 492, 12, "OK"},
            {{"Label1", 240, 240, 3372, 372, 13.8, "No  .*AF  files were found."}}};
}

NoticeLayout TxtdunLayout()
{
    const std::string examples = std::string(14, ' ') + "filename.0AF  is now  filenam0.BMP" + std::string(25, ' ') +
                                 "filename.1AF  is now  filenam1.BMP" + std::string(52, ' ') + "etc.";
    return {5496, 2496, {"Command1", 2280, 2040, 972, 372, 12, "OK"},
            {{"Label1", 1200, 120, 3252, 852, 12,
              "Texture reference names have been changed to the following" + std::string(26, ' ') + "form:"},
             {"Label2", 120, 1080, 5172, 852, 12, examples}}};
}

NoticeLayout FailureLayout(const std::string& message)
{
    return {5496, 0, {"Command1", 2262, 0, 972, 372, 12, "OK"}, {{"Label1", 240, 180, 5016, 0, 9.6, message}}};
}

std::string UnreadableDriveText(const std::string& drive, const std::string& reason)
{
    return "The drive " + drive + " cannot be read: " + reason + ".";
}

std::string UnreadableFolderText(const std::string& folder, const std::string& reason)
{
    return "Cannot open the folder " + folder + ": " + reason + ".";
}

WaitLayout TexpwtLayout() { return {std::string(13, ' ') + "PLEASE WAIT", 3744}; }

}  // namespace blevox
