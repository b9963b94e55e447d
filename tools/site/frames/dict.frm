<h2>Dictionary of words</h2>
<form id="dictfrom" action="<--CGI_PATH-->" method="get"><input type="hidden" name="C21COM" value="T"><input type="hidden" name="I21DBN" value="<--DATABASE-->"><input type="hidden" name="T21PRF" value="K="><input type="hidden" name="T21CNR" value="20">
From <input type="text" name="T21TRM" id="dictstart"> <button type="submit">Show</button></form>
<ul id="terms">
<!RESULT>
</ul>
<form id="more" action="<--CGI_PATH-->" method="get"><input type="hidden" name="C21COM" value="T"><input type="hidden" name="I21DBN" value="<--DATABASE-->"><input type="hidden" name="T21PRF" value="K="><input type="hidden" name="T21CNR" value="20">
<? '<input type="hidden" name="T21TRM" value="',&uf('+3H',v30),'!">' ?>
<button type="submit" id="moreterms">Next words</button></form>
