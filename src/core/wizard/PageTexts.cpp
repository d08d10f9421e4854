/*
 * Supplies the wizard's wording: the initial page list and the HTML fragments for its panels.
 * wizardPages builds a fresh vector whose order is the page order that WizardControl walks, so a
 * row's position becomes its page index. The help and question texts are fixed, while the review
 * and status templates carry #name# placeholders that fillReview and fillStatus replace. The texts
 * are namespace-scope objects, so code running during another file's static initialisation must
 * not rely on them.
 */
#include "wizard/PageTexts.h"

namespace dbw::wizard {

// WCP7Status starts with this text; setPageDescription can put the one below in its place at run
// time.
const Text kStatusDescription = u"Description: creation of encrypted INI file completed.";
const Text kStatusNotWrittenDescription = u"Description: the encrypted INI file was not written.";

std::vector<WizardPage> wizardPages() {
    // The rows leave visible out, so its default of true applies and every page starts shown.
    // WizardControl begins at index 0, here WCP1Start; moving a row changes both the indexes and
    // what Next and Back reach.
    return {
        {WCP1Start, u"Database connection wizard",
         u"Description: this wizard will help you to create a database connection and if you "
         u"choose to save credentials to encrypted ini file."},
        {WCP2ConnectionType, u"Information system type",
         u"Description: select system type you would like to connect to"},
        {WCP3SystemSelect, u"Information system",
         u"Description: select your information system if it does not exists in the list chose "
         u"other"},
        {WCP4ERPListDB, u"System databases",
         u"Description: bellow is a list of possible databases you can connect to. Select the "
         u"right one and press next."},
        {WCP5Connect, u"Connection details",
         u"Description: fill credentials and click next to check if connection to database can be "
         u"established. If file settings.ini already exists database credentials are filled "
         u"automatically."},
        {WCP6INIFile, u"INI file",
         u"Description: create encripted file holding database connection details for automatic "
         u"execution of the program"},
        {WCP7Status, u"Process finished", kStatusDescription},
        {WCP8End, u"Process finished", u""},
    };
}

// Each panel's text is its stored lines joined with nothing between them.
const Text kHelpStart =
    u"<b>Automatic connection</b><br>"
    u"Wizard I will try to create database connection automatically by scanning for available "
    u"sql servers and try to automatically connect to available databases "
    u"as windows user<br><br>"
    u""
    u"<b>Manual connection</b><br>"
    u"You have to enter connection credentials manually.<br>"
    u"This option is selected automatically if file settings.ini already exists";

// A literal that breaks off in mid-sentence must keep its trailing space, or "can not be " and
// "searched" would run together.
const Text kHelpConnectionType =
    u"<b>ERP connection</b><br>"
    u"System you would like to connect is ERP<br>"
    u"<br>"
    u"<b>Web store connection</b><br>"
    u"System you would like to connect is web store. <br>Web store connection can not be "
    u"searched automatically, you have to manually enter credentials.";

const Text kHelpErpSelect =
    u"<b>ERP System</b><br>"
    u"By selecting erp wizard can determine what kind of sql server you are using and can give "
    u"you some pointers on which database to choose (if sql server "
    u"holds many different databases)<br><br>"
    u"<b>Web store</b><br>"
    u"By selecting web store wizard can determine what kind of sql server you are using.<br>";

const Text kHelpConnect =
    u"<b>ERP: </b>select erp system you want to connect to<br>"
    u"<b>SQL provider: </b>sql server type<br>"
    u"<b>Server url: </b>sql server address. You can click find button to search for available sql "
    u"servers.<br>"
    u"<b>User: </b>sql username<br>"
    u"<b>Password: </b>sql password<br>"
    u"<b>Database: </b>sql database. You can click find button to search for available "
    u"databases.<br><br>"
    u"<b>Auto create user: </b> If windows user have sql administrative privileges, sql user can "
    u"be created automatically for you. If value for User and "
    u"Password is not entered, they are filled automatically.<br>"
    u"<b>Load INI: </b> Load existing ini file";

const Text kQuestionWebStore =
    u"<P align=\"center\"><B>Do you want to create connection to web store ?</B></P>";

// The leading line breaks push the message down from the panel's top edge.
const Text kDatabaseListWaiting =
    u"<br><br><br><br><br><br> <P align=\"center\">Please wait... searching for SQL servers.</P>";

// Placeholders match whatever their case, so #system# is filled by the #System# step of
// fillReview. #error# stands after the closing FONT tag but inside the bold element, so messages
// show bold without the status colour. A placeholder added here shows literally until fillReview
// gets a step for it.
const Text kReviewTemplate =
    u"<b>Credentials used</b><br><br>"
    u"System = #system#<br>"
    u"Server type = #Server type#<br>"
    u"Server = #Server#<br>"
    u"Port = #Port#<br>"
    u"Database = #Database#<br>"
    u"User = #User#<br>"
    u"Password = #Password#<br><br>"
    u""
    u"Connection to database: <b><FONT color=\"#color#\" >#ConnStatus#</FONT><br>"
    u"#error#"
    u"</b>";

// The quotes around #File# are the template's own; a quote inside the path arrives as an entity.
const Text kStatusTemplate = u"<P align=\"center\"><B>INI File</B></P><br>"
                             u"<P align=\"left\">"
                             u"File \"#File#\" created or updated.";

} // namespace dbw::wizard
