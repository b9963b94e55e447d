<div id="answer">
<!RESULT>
</div>
<? if p(v1040) then '<ul id="writes">',(if p(v1040) then if v1040 = '0' then '<li class="saved">~~Record saved.~~</li>' else '<li class="failed">~~Record not saved~~ (',&uf('+3H',v1040),').</li>' fi fi),'</ul>' fi ?>
