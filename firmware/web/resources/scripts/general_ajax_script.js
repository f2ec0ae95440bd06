/* Script library of every page of the configuration site.
   The pages talk to the module only through do_ajax: a GET of a page
   generator whose reply is put into an element and whose scripts are run. */

/* sessionStorage items: the login (kept by the login reply) and the
   variant's logo and device name (kept by the login page). */
var LOGIN_USER_ITEM = "userid";
var LOGIN_TOKEN_ITEM = "login_token";
var AJAX_TIMEOUT_MS = 30000;

function insert_and_eval(elemid, content) {
  var elem = document.getElementById(elemid);
  if (!elem) return;
  elem.innerHTML = content;
  /* Scripts put in through innerHTML do not run by themselves. Take their
     texts first: a script may change the element it stands in. */
  var scripts = elem.getElementsByTagName("script");
  var texts = [];
  for (var i = 0; i < scripts.length; i++) {
    texts.push(scripts[i].innerHTML !== "" ? scripts[i].innerHTML : scripts[i].text);
  }
  for (var j = 0; j < texts.length; j++) {
    /* Indirect eval: the reply's variables and functions become globals,
       as they would for a script element of the page. */
    (0, eval)(texts[j]);
  }
}

function new_request() {
  if (window.XMLHttpRequest) {
    var req = new XMLHttpRequest();
    if (req.overrideMimeType) req.overrideMimeType("text/xml");
    return req;
  }
  if (window.ActiveXObject) {
    try { return new ActiveXObject("Msxml2.XMLHTTP"); } catch (e1) { }
    try { return new ActiveXObject("Microsoft.XMLHTTP"); } catch (e2) { }
  }
  return null;
}

function do_ajax(ajax_url, elem_id, start_text, disp_progress, inprog_text, endfunc, failtext, failfunc) {
  var req = new_request();
  if (!req) {
    alert("Your browser does not support AJAX - please use a different browser.");
    return;
  }
  var elem = elem_id ? document.getElementById(elem_id) : null;
  var has_progress = ("onprogress" in req);
  if (start_text && elem) elem.innerHTML = start_text;
  req.onreadystatechange = function () {
    if (req.readyState == 3) {
      if (!elem) return;
      if (has_progress) {
        if (disp_progress) elem.innerHTML = req.responseText;
      } else if (inprog_text) {
        elem.innerHTML = inprog_text;
      }
    } else if (req.readyState == 4) {
      if (req.status == 200) {
        if (elem_id) insert_and_eval(elem_id, req.responseText);
        if (endfunc) endfunc(req, elem_id);
      } else {
        if (failtext && elem) elem.innerHTML = failtext + " : " + req.statusText;
        if (failfunc) failfunc(req, elem_id);
      }
    }
  };
  req.open("GET", ajax_url, true);
  /* A module that restarted answers nothing: give up rather than wait on. */
  try { req.timeout = AJAX_TIMEOUT_MS; } catch (e3) { }
  req.send(null);
}

function CheckLogined() {
  if (!sessionStorage.getItem(LOGIN_USER_ITEM) || !sessionStorage.getItem(LOGIN_TOKEN_ITEM)) {
    location.href = "../s2web/index.html";
  }
}

function SetCustomLogoTitle(SubTitle) {
  var dev_name = sessionStorage.getItem("dev_name");
  var logo_path = sessionStorage.getItem("logo_path");
  var title = document.getElementById("title");
  if (title) title.textContent = (dev_name === null ? "" : dev_name) + " " + SubTitle;
  var logo = document.getElementById("logo_path");
  if (logo && logo_path !== null) {
    var img = document.createElement("img");
    img.src = " " + logo_path;
    img.alt = "Logo";
    while (logo.firstChild) logo.removeChild(logo.firstChild);
    logo.appendChild(img);
  }
}

/* Helpers the pages share. */

function field_value(id) {
  return document.getElementById(id).value;
}

/* The configuration method is the part of the address after "#". */
function config_method() {
  var at = location.href.indexOf("#");
  return at < 0 ? "" : location.href.substring(at + 1);
}

/* "KEY:" value items joined by "/" and closed by "^", each value escaped. */
function form_items(pairs) {
  var items = [];
  for (var i = 0; i < pairs.length; i++) {
    items.push(pairs[i][0] + ":" + encodeURIComponent(pairs[i][1]));
  }
  return items.join("/") + "^";
}

function set_disabled(ids, disabled) {
  for (var i = 0; i < ids.length; i++) document.getElementById(ids[i]).disabled = disabled;
}

function show_rows(ids, shown) {
  for (var i = 0; i < ids.length; i++) document.getElementById(ids[i]).style.display = shown ? "" : "none";
}

/* The notice over a page whose request ends the site (join, WPS). */
function show_restart_notice() {
  document.getElementById("conndisp").innerHTML =
    "Device Started<br/>Web server and access point stopped<br/>See UART for further information";
  document.getElementById("dim").style.display = "block";
}

/* Network names are bytes, mostly but not always UTF-8. The scan list hands
   each name over as a string whose characters are those of its UTF-8 and
   whose other bytes are the lone surrogates U+DC80-U+DCFF (0x80-0xFF).
   name_to_uri turns such a string back into the name's very bytes, escaped
   for an address; uri_to_text reads them as the text a person is shown. */
function name_to_uri(name) {
  var out = "";
  for (var i = 0; i < name.length; i++) {
    var c = name.charCodeAt(i);
    var pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < name.length && (name.charCodeAt(i + 1) & 0xFC00) == 0xDC00;
    if (pair) {
      out += encodeURIComponent(name.substring(i, i + 2));
      i++;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      out += "%" + (c & 0xFF).toString(16).toUpperCase();
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out += "%EF%BF%BD";
    } else {
      out += encodeURIComponent(name.charAt(i));
    }
  }
  return out;
}

function uri_to_text(uri) {
  var bytes = [];
  for (var i = 0; i < uri.length; i++) {
    if (uri.charAt(i) == "%") {
      bytes.push(parseInt(uri.substring(i + 1, i + 3), 16));
      i += 2;
    } else {
      bytes.push(uri.charCodeAt(i));
    }
  }
  return new TextDecoder("utf-8").decode(new Uint8Array(bytes));
}

/* A name from the scan list as the text shown for it. */
function shown_name(name) {
  return uri_to_text(name_to_uri(name));
}

/* The network and security that the scan page put behind "#~#"; null when
   the address holds none (or a name that is not escaped bytes, or a
   security value that is not a number, either of which would otherwise add
   items of their own to the request). */
function chosen_network() {
  var parts = location.href.split("#~#");
  if (parts.length < 3 || !/^[0-9]+$/.test(parts[2])) return null;
  if (!/^([A-Za-z0-9_.!~*'()-]|%[0-9A-Fa-f]{2})*$/.test(parts[1])) return null;
  return { ssid_uri: parts[1], ssid: uri_to_text(parts[1]), security: parts[2] };
}

/* Shows the chosen network's name on a key page; false when there is none. */
function show_chosen_network() {
  var network = chosen_network();
  document.getElementById("network_name").textContent = network ? network.ssid : "No network chosen";
  return network !== null;
}

/* Whether a key can be right for the security value: WPA keys have 8 to 63
   characters or 64 hexadecimal digits, WEP keys 5 or 13 characters or 10 or
   26 hexadecimal digits; an open network uses none. A key caught here spares
   a restart into a network the module cannot join. */
function key_fits_security(security, key) {
  var value = Number(security);
  var hex = /^[0-9A-Fa-f]*$/.test(key);
  if (value == 1 || value == 0x8001) {
    return key.length == 5 || key.length == 13 || (hex && (key.length == 10 || key.length == 26));
  }
  if (value & 0x00600000) return (key.length >= 8 && key.length <= 63) || (hex && key.length == 64);
  return true;
}

function join_chosen_network() {
  var network = chosen_network();
  if (!network) return;
  var key = field_value("key");
  if (!key_fits_security(network.security, key)) {
    document.getElementById("key_note").textContent = (Number(network.security) & 0x00600000)
      ? "A WPA key has 8 to 63 characters, or 64 hexadecimal digits."
      : "A WEP key has 5 or 13 characters, or 10 or 26 hexadecimal digits.";
    return;
  }
  show_restart_notice();
  do_ajax("/connect?as0=" + network.ssid_uri + "+^&at0=" + network.security +
          "+^&ap0=" + encodeURIComponent(key), null);
}

/* A WPS PIN is 4 or 8 digits. */
function pin_usable(pin) {
  return /^([0-9]{4}|[0-9]{8})$/.test(pin);
}

/* Scan rows hand their values to do_conn; the name travels as its escaped bytes. */
function go_to_key_page(page, ssid, sec) {
  document.location.href = page + "#~#" + name_to_uri(ssid) + "#~#" + sec + "#~#";
}

function restart_module() {
  do_ajax("/s2w_reset?", null);
}

/* Step 1: the socket rows appear once a mode (where the page has one) and a
   socket type are chosen. A server waits for its peer, so the remote
   address and port are not its to set. */
var SOCKET_ROWS = ["row_remote_ip", "row_remote_port", "row_local_port"];

function show_socket_rows(mode_chosen) {
  var protocol = field_value("sel_protocol");
  var server = (protocol == "TSN" || protocol == "USN");
  var client = (protocol == "TCN" || protocol == "UCN");
  var rows = mode_chosen && (server || client);
  show_rows(SOCKET_ROWS, rows);
  set_disabled(["Remote_IP", "Remote_Port"], server);
  var button = document.getElementById("setting_btn");
  if (button) button.disabled = !rows;
}

function send_socket_setting(mode, reply_id) {
  do_ajax("/s2wconfig?" + form_items([["PT", field_value("sel_protocol")], ["DI", field_value("Remote_IP")],
                                       ["DP", field_value("Remote_Port")], ["SP", field_value("Local_Port")],
                                       ["CM", config_method()], ["MD", mode]]),
          reply_id, "Saving...", 0, null, null, "Setting failed", null);
}

/* Soft access point: an open one has no key. */
function key_for_security() {
  document.getElementById("Pre_Shared_Key").disabled = (field_value("sel_security") == "OPEN");
}

function send_ap_setting() {
  do_ajax("/s2wconfig_ap?" + form_items([["SD", field_value("SSID")], ["WI", field_value("Wi_Fi_IP")],
                                          ["GI", field_value("Gateway_IP")], ["SM", field_value("Subnet_Mask")],
                                          ["SS", field_value("sel_security")], ["PK", field_value("Pre_Shared_Key")]]),
          "setting_apmode_response", "Saving...", 0, null, null, "Setting failed", null);
}

/* Station: the addresses are the page's to set only for a static address. */
var ADDRESS_FIELDS = ["Wi_Fi_IP", "Gateway_IP", "Subnet_Mask"];

function addresses_for_mode() {
  var mode = field_value("sel_dhcp");
  set_disabled(ADDRESS_FIELDS, mode != "STATIC");
  var button = document.getElementById("station_set_btn");
  if (button) button.disabled = (mode === "");
}

function send_station_setting() {
  var mode = field_value("sel_dhcp");
  var form = (mode == "STATIC")
    ? form_items([["DH", mode], ["WI", field_value("Wi_Fi_IP")], ["GI", field_value("Gateway_IP")],
                  ["SM", field_value("Subnet_Mask")]])
    : "DH:" + mode + "/^";
  do_ajax("/s2wconfig_station?" + form, "setting_stationmode_response", "Saving...", 0, null, null,
          "Setting failed", null);
}

/* Login change: "/" and "^" end a form item, so a login holding one could
   never be sent whole; the module keeps 1 to 20 characters. */
var USER_FIELDS = ["current_userID", "current_userPW", "new_userID", "new_userPW"];

function user_info_usable() {
  for (var i = 0; i < USER_FIELDS.length; i++) {
    var value = field_value(USER_FIELDS[i]);
    if (value.length < 1 || value.length > 20 || /[\/^]/.test(value)) return false;
  }
  return true;
}

function send_user_info() {
  var note = document.getElementById("user_info_note");
  if (!user_info_usable()) {
    note.className = "hint error";
    return;
  }
  note.className = "hint";
  do_ajax("/s2w_user_info_setting?" + form_items([["CI", field_value("current_userID")],
                                                   ["CP", field_value("current_userPW")],
                                                   ["NI", field_value("new_userID")],
                                                   ["NP", field_value("new_userPW")]]),
          "setting_user_info_response", "Saving...", 0, null, null, "Setting failed", null);
}

/* The scan list's heading row has no cell above the Join buttons: give it an
   empty one so that each heading stands over its column. */
function align_scan_heading(req, elem_id) {
  var rows = document.getElementById(elem_id).getElementsByTagName("tr");
  for (var i = 0; i < rows.length; i++) {
    var row = rows[i];
    if (row.getElementsByTagName("th").length > 0 && row.getElementsByTagName("td").length === 0 &&
        row.nextElementSibling && row.nextElementSibling.cells.length == row.cells.length + 1) {
      row.insertBefore(document.createElement("th"), row.firstChild);
    }
  }
}
