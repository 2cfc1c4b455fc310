# A Tk program of the console's shape, the plain way to map a window of that
# kind: a banner across the top, a navigation tree on the left, a page of
# labelled fields on the right and a status bar at the bottom, in a top-level
# window of the size and place given (the console's frame), under the title
# given. Nothing takes the keyboard focus, so no caret blinks once it is drawn.
#
#   wish admin-shape-indep.tcl <title> <width> <height> <x> <y>
package require Tk

lassign $argv title width height x y
wm title . $title
wm geometry . ${width}x${height}+${x}+${y}

ttk::style theme use default

frame .banner -background "#1f3b5c" -height 64
label .banner.name -text "Kelvo" -foreground white -background "#1f3b5c" -font {Helvetica 18 bold}
label .banner.mode -text "Normal mode" -foreground "#d0e0f0" -background "#1f3b5c" -font {Helvetica 11}
pack .banner.name -side left -padx 16 -pady 12
pack .banner.mode -side right -padx 16
pack .banner -side top -fill x

frame .status -relief sunken -borderwidth 1
label .status.text -text "Version 1.0.0" -anchor w
pack .status.text -side left -padx 6
pack .status -side bottom -fill x

ttk::panedwindow .body -orient horizontal
ttk::treeview .body.nav -show tree -selectmode browse
foreach {id text parent} {
  general "General" ""
  users "Users" ""
  config "Configuration" ""
  networks "Networks" config
  rules "Access rules" config
  markers "Security markers" ""
  integrity "Integrity" ""
  events "Events" ""
  audit "Audit" events
  reports "Reports" ""
  deploy "Deployment" ""
} {
  .body.nav insert $parent end -id $id -text $text -open true
}
.body.nav selection set general

frame .body.page -padx 16 -pady 12
label .body.page.title -text "General" -font {Helvetica 14 bold} -anchor w
grid .body.page.title -row 0 -column 0 -columnspan 2 -sticky w -pady {0 12}
set row 1
foreach {label value} {
  "Server" "kelvo-server.example.test"
  "Port" "3801"
  "Principal" "svc@KELVO.TEST"
  "Mode" "Normal"
  "Database" "db-host:5432"
  "Reservation" "none"
  "Version" "1.0.0"
  "Licence" "100 hosts"
} {
  label .body.page.l$row -text "$label:" -anchor w
  entry .body.page.e$row -width 40 -takefocus 0
  .body.page.e$row insert 0 $value
  .body.page.e$row configure -state readonly
  grid .body.page.l$row -row $row -column 0 -sticky w -pady 3
  grid .body.page.e$row -row $row -column 1 -sticky we -pady 3 -padx {8 0}
  incr row
}
grid columnconfigure .body.page 1 -weight 1

.body add .body.nav -weight 0
.body add .body.page -weight 1
pack .body -side top -fill both -expand true
