<h2>~~Dictionary~~</h2>
<form id="dictfrom" action="<--CGI_PATH-->" method="get">
<? '<input type="hidden" name="C21COM" value="T">','<input type="hidden" name="I21DBN" value="',&uf('+3H',v1005),'">',if p(v1016) then '<input type="hidden" name="LNG" value="',&uf('+3H',v1016),'">' fi,'<input type="hidden" name="T21CNR" value="20">' ?>
<? '<select name="T21PRF" id="dictprefix">','<option value="K="',if v1021 = 'K=' or a(v1021) then ' selected' fi,'>~~Words~~</option>','<option value="AH="',if v1021 = 'AH=' then ' selected' fi,'>~~Authors~~</option>','<option value="G="',if v1021 = 'G=' then ' selected' fi,'>~~Years~~</option>','<option value="T="',if v1021 = 'T=' then ' selected' fi,'>~~Titles~~</option>','<option value="S="',if v1021 = 'S=' then ' selected' fi,'>~~Subjects~~</option>','</select>' ?>
~~From~~ <? '<input type="text" name="T21TRM" id="dictstart" value="',&uf('+3H',v1032),'">' ?> <button type="submit">~~Show~~</button></form>
<ul id="terms">
<!RESULT>
</ul>
<p id="counted">~~The number after a term counts the places where the records hold it: a record that holds it twice counts twice.~~</p>
<? if p(v1030) then '<form id="more" action="<--CGI_PATH-->" method="get">','<input type="hidden" name="C21COM" value="T">','<input type="hidden" name="I21DBN" value="',&uf('+3H',v1005),'">',if p(v1016) then '<input type="hidden" name="LNG" value="',&uf('+3H',v1016),'">' fi,'<input type="hidden" name="T21CNR" value="20">','<input type="hidden" name="T21PRF" value="',if p(v1021) then &uf('+3H',v1021) else 'K=' fi,'">','<input type="hidden" name="T21TRM" value="',&uf('+3H',v1030),'">','<button type="submit" id="moreterms">~~Next words~~</button></form>' fi ?>
